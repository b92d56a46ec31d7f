#include "platform/http.h"

#include "http_handle_table.h"
#include "http_transfer.h"

#include <memory>
#include <optional>

namespace platform {
namespace {

struct Client {
    std::string agent;
    HttpTimeouts timeouts;
};

using HandleTable = HttpHandleTable<const Client, posix::HttpTransfer>;

HandleTable& handles()
{
    static HandleTable table;
    return table;
}

} // namespace

HttpHandle openHttpClient(const std::string& agent)
{
    return openHttpClient(agent, httpTimeoutsFromEnvironment());
}

HttpHandle openHttpClient(const std::string& agent, const HttpTimeouts& timeouts)
{
    if (!posix::initialiseCurl()) {
        return kNoHttpHandle;
    }
    return handles().add(std::make_shared<const Client>(Client{agent, timeouts}));
}

OpenedUrl openUrl(HttpHandle client, const std::string& url, const HttpWaiting& whileWaiting)
{
    OpenedUrl opened;
    const auto owner = handles().find<const Client>(client);
    if (!owner) {
        opened.failure = HttpFailure::Other;
        opened.reason = "not an open client handle";
        return opened;
    }
    auto transfer = std::make_shared<posix::HttpTransfer>(owner->agent, owner->timeouts);
    if (!transfer->start(url, opened, whileWaiting)) {
        return opened;
    }
    opened.handle = handles().add(std::move(transfer));
    return opened;
}

std::optional<int> httpStatus(HttpHandle url)
{
    const auto transfer = handles().find<posix::HttpTransfer>(url);
    return transfer ? transfer->status() : std::nullopt;
}

Result<std::uint32_t> readUrl(HttpHandle url, std::span<std::uint8_t> buffer, const HttpWaiting& whileWaiting)
{
    const auto transfer = handles().find<posix::HttpTransfer>(url);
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
