// The entry of the HTTP module: libcurl's global set-up and the transfers, each a GET over
// libcurl (http_transfer.cpp).

#include "http_module.h"
#include "http_transfer.h"

#include <curl/curl.h>

namespace platform::posix {
namespace {

bool initialise()
{
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

void finish()
{
    curl_global_cleanup();
}

HttpTransport* newTransfer(const std::string& agent, const HttpTimeouts& timeouts)
{
    return new HttpTransfer(agent, timeouts);
}

bool mayLeaveWork(const HttpTransport& transfer)
{
    return static_cast<const HttpTransfer&>(transfer).mayLeaveWork();
}

constexpr HttpModuleEntries kEntries{HALVORAN_HTTP_MODULE_BUILD, &initialise, &finish, &newTransfer, &mayLeaveWork};

} // namespace
} // namespace platform::posix

extern "C" __attribute__((visibility("default"))) const platform::posix::HttpModuleEntries* halvoranHttpModule()
{
    return &platform::posix::kEntries;
}
