#include "platform/http.h"

#include "http_transfer.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace platform {
namespace {

struct Client {
    std::string agent;
    HttpTimeouts timeouts;
};

using Entry = std::variant<std::shared_ptr<const Client>, std::shared_ptr<posix::HttpTransfer>>;

// Handles are small numbers standing for objects owned here, as the system's handles stand
// for objects it owns. Objects are handed out as shared pointers, so closing a handle while
// another thread still works on it cannot pull the object away under it.
class HandleTable {
public:
    HttpHandle add(Entry entry)
    {
        std::lock_guard lock(mutex_);
        do {
            next_ = next_ == INT32_MAX ? 1 : next_ + 1;
        } while (entries_.contains(next_));
        entries_.emplace(next_, std::move(entry));
        return next_;
    }

    template <class T>
    std::shared_ptr<T> find(HttpHandle handle) const
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(handle);
        if (found == entries_.end()) {
            return nullptr;
        }
        const auto* object = std::get_if<std::shared_ptr<T>>(&found->second);
        return object != nullptr ? *object : nullptr;
    }

    // The entry taken out, so that it is released after the lock is.
    std::optional<Entry> remove(HttpHandle handle)
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(handle);
        if (found == entries_.end()) {
            return std::nullopt;
        }
        Entry entry = std::move(found->second);
        entries_.erase(found);
        return entry;
    }

private:
    mutable std::mutex mutex_;
    std::map<HttpHandle, Entry> entries_;
    HttpHandle next_ = 0;
};

HandleTable& handles()
{
    static HandleTable table;
    return table;
}

int secondsFromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return fallback;
    }
    int seconds = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, seconds);
    return error == std::errc{} && stop == end && seconds > 0 ? seconds : fallback;
}

} // namespace

HttpTimeouts httpTimeoutsFromEnvironment()
{
    const HttpTimeouts defaults;
    return {secondsFromEnvironment("HALVORAN_HTTP_CONNECT_TIMEOUT", defaults.connectSeconds),
            secondsFromEnvironment("HALVORAN_HTTP_STALL_TIMEOUT", defaults.stallSeconds)};
}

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

OpenedUrl openUrl(HttpHandle client, const std::string& url)
{
    OpenedUrl opened;
    const auto owner = handles().find<const Client>(client);
    if (!owner) {
        opened.failure = HttpFailure::Other;
        opened.reason = "not an open client handle";
        return opened;
    }
    auto transfer = std::make_shared<posix::HttpTransfer>(owner->agent, owner->timeouts);
    if (!transfer->start(url, opened)) {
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

Result<std::uint32_t> readUrl(HttpHandle url, std::span<std::uint8_t> buffer)
{
    const auto transfer = handles().find<posix::HttpTransfer>(url);
    if (!transfer) {
        return Result<std::uint32_t>::failure("not an open URL handle");
    }
    return transfer->read(buffer);
}

bool closeHttpHandle(HttpHandle handle)
{
    return handles().remove(handle).has_value();
}

} // namespace platform
