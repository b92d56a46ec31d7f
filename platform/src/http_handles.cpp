/*
 * Puts number handles in front of the platform's HTTP objects, with clients and transfers sharing
 * one table. openUrl() looks up the client, starts a transfer under it and lists the transfer once
 * its start has succeeded; the other calls look that transfer up again.
 */
#include "platform/http.h"

#include "http_handle_table.h"
#include "http_transport.h"

#include <memory>
#include <optional>

namespace platform {
namespace {

using HandleTable = HttpHandleTable<const HttpClientState, HttpTransport>;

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
    auto client = openHttpClientState(agent, timeouts);
    if (!client) {
        return kNoHttpHandle;
    }
    return handles().add(std::move(client));
}

OpenedUrl openUrl(HttpHandle client, const std::string& url, const HttpWaiting& whileWaiting)
{
    OpenedUrl opened;
    auto owner = handles().find<const HttpClientState>(client);
    if (!owner) {
        opened.failure = HttpFailure::Other;
        opened.error.description = "not an open client handle";
        return opened;
    }
    auto transfer = newHttpTransport(std::move(owner));
    // A transfer that did not start never gets a handle and is released on return; start() has
    // filled in the reason.
    if (!transfer->start(url, opened, whileWaiting)) {
        return opened;
    }
    opened.handle = handles().add(std::move(transfer));
    return opened;
}

std::optional<int> httpStatus(HttpHandle url)
{
    // The lookup is by type as well, so a client's handle finds nothing here, like an unknown one.
    const auto transfer = handles().find<HttpTransport>(url);
    return transfer ? transfer->status() : std::nullopt;
}

Result<std::uint32_t> readUrl(HttpHandle url, std::span<std::uint8_t> buffer, const HttpWaiting& whileWaiting)
{
    const auto transfer = handles().find<HttpTransport>(url);
    if (!transfer) {
        return Result<std::uint32_t>::failure("not an open URL handle");
    }
    return transfer->read(buffer, whileWaiting);
}

bool closeHttpHandle(HttpHandle handle)
{
    // This drops the table's reference alone: a read in progress holds its own, and the object
    // goes with the last.
    return handles().remove(handle).has_value();
}

} // namespace platform
