#pragma once

// Handles of the HTTP client are small numbers standing for objects owned here, as the
// system's handles stand for objects it owns. Objects are handed out as shared pointers, so
// closing a handle while another thread still works on it cannot pull the object away under
// it.

#include "platform/http.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace platform {

template <class... Objects>
class HttpHandleTable {
public:
    using Entry = std::variant<std::shared_ptr<Objects>...>;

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

} // namespace platform
