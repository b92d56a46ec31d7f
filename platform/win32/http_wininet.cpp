// The HTTP client over WinINet: a client is an open internet handle, each URL a transfer.

#include "http_transport.h"
#include "internet_transfer.h"
#include "wininet_entries.h"

#include "platform/details.h"

#include <algorithm>
#include <memory>

namespace platform {
namespace {

void setMilliseconds(const win32::WinInet& api, HINTERNET internet, DWORD option, int seconds)
{
    DWORD milliseconds = static_cast<DWORD>(std::min(seconds, 24 * 60 * 60)) * 1000;
    // Not every WinINet keeps these (Wine does not); the transfer keeps them itself as well.
    api.InternetSetOptionA(internet, option, &milliseconds, sizeof milliseconds);
}

} // namespace

struct HttpClientState {
    win32::InternetClient client;
};

std::shared_ptr<const HttpClientState> openHttpClientState(const std::string& agent, const HttpTimeouts& timeouts)
{
    std::string why;
    const win32::WinInet* api = win32::winInet(&why);
    if (api == nullptr) {
        reportDetail(why);
        return nullptr;
    }
    // The system's proxy settings. No flag here or at the open lowers the certificate checks.
    win32::InternetHandle internet(
        api->InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!internet) {
        return nullptr;
    }
    const HttpTimeouts kept{std::max(timeouts.connectSeconds, 1), std::max(timeouts.stallSeconds, 1),
                            std::max(timeouts.deadlineSeconds, 1), std::max(timeouts.leastBytesPerSecond, 0)};
    setMilliseconds(*api, internet.get(), INTERNET_OPTION_CONNECT_TIMEOUT, kept.connectSeconds);
    setMilliseconds(*api, internet.get(), INTERNET_OPTION_SEND_TIMEOUT, kept.stallSeconds);
    setMilliseconds(*api, internet.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, kept.stallSeconds);
    return std::make_shared<const HttpClientState>(HttpClientState{win32::InternetClient{std::move(internet), kept}});
}

std::shared_ptr<HttpTransport> newHttpTransport(std::shared_ptr<const HttpClientState> client)
{
    // The transfer keeps the whole client state alive through the part it uses.
    const win32::InternetClient* internet = &client->client;
    return std::make_shared<win32::InternetTransfer>(
        std::shared_ptr<const win32::InternetClient>(std::move(client), internet));
}

} // namespace platform
