// An HTTP module as a later build would ship it: the program that waited through the upgrade
// must refuse it, not call into it.

#include "http_module.h"

namespace {

constexpr platform::posix::HttpModuleEntries kEntries{"999.0.0", nullptr, nullptr, nullptr, nullptr};

} // namespace

extern "C" __attribute__((visibility("default"))) const platform::posix::HttpModuleEntries* halvoranHttpModule()
{
    return &kEntries;
}
