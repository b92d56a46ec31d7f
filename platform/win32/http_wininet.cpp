#include "platform/http.h"

#include "http_handle_table.h"
#include "internet_transfer.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace platform {
namespace {

using win32::InternetClient;
using win32::InternetHandle;
using win32::InternetTransfer;

using HandleTable = HttpHandleTable<const InternetClient, InternetTransfer>;

HandleTable& handles()
{
    static HandleTable table;
    return table;
}

void setMilliseconds(HINTERNET internet, DWORD option, int seconds)
{
    DWORD milliseconds = static_cast<DWORD>(std::min(seconds, 24 * 60 * 60)) * 1000;
    // Not every WinINet keeps these (Wine does not); the transfer keeps them itself as well.
    InternetSetOptionA(internet, option, &milliseconds, sizeof milliseconds);
}

} // namespace

HttpHandle openHttpClient(const std::string& agent)
{
    return openHttpClient(agent, httpTimeoutsFromEnvironment());
}

HttpHandle openHttpClient(const std::string& agent, const HttpTimeouts& timeouts)
{
    // The system's proxy settings. No flag here or at the open lowers the certificate checks.
    InternetHandle internet(InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!internet) {
        return kNoHttpHandle;
    }
    const HttpTimeouts kept{std::max(timeouts.connectSeconds, 1), std::max(timeouts.stallSeconds, 1),
                            std::max(timeouts.deadlineSeconds, 1), std::max(timeouts.leastBytesPerSecond, 0)};
    setMilliseconds(internet.get(), INTERNET_OPTION_CONNECT_TIMEOUT, kept.connectSeconds);
    setMilliseconds(internet.get(), INTERNET_OPTION_SEND_TIMEOUT, kept.stallSeconds);
    setMilliseconds(internet.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, kept.stallSeconds);
    return handles().add(std::make_shared<const InternetClient>(InternetClient{std::move(internet), kept}));
}

OpenedUrl openUrl(HttpHandle client, const std::string& url, const HttpWaiting& whileWaiting)
{
    OpenedUrl opened;
    auto owner = handles().find<const InternetClient>(client);
    if (!owner) {
        opened.failure = HttpFailure::Other;
        opened.reason = "not an open client handle";
        return opened;
    }
    auto transfer = std::make_shared<InternetTransfer>(std::move(owner));
    if (!transfer->start(url, opened, whileWaiting)) {
        return opened;
    }
    opened.handle = handles().add(std::move(transfer));
    return opened;
}

std::optional<int> httpStatus(HttpHandle url)
{
    const auto transfer = handles().find<InternetTransfer>(url);
    return transfer ? transfer->status() : std::nullopt;
}

Result<std::uint32_t> readUrl(HttpHandle url, std::span<std::uint8_t> buffer, const HttpWaiting& whileWaiting)
{
    const auto transfer = handles().find<InternetTransfer>(url);
    if (!transfer) {
        return Result<std::uint32_t>::failure("not an open URL handle");
    }
    return transfer->read(buffer, whileWaiting);
}

bool closeHttpHandle(HttpHandle handle)
{
    return handles().remove(handle).has_value();
}

} // namespace platform
