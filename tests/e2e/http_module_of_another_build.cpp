// An HTTP module as another build of the same version would ship it, a packaging revision
// say: the program that waited through the upgrade must refuse it, not call into it.

#include "http_module.h"

namespace {

constexpr platform::posix::HttpModuleEntries kEntries{HALVORAN_PROJECT_VERSION, nullptr, nullptr, nullptr, nullptr};

} // namespace

extern "C" __attribute__((visibility("default"))) const platform::posix::HttpModuleEntries* halvoranHttpModule()
{
    return &kEntries;
}
