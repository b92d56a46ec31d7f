#pragma once

#include <string>
#include <utility>

namespace platform {

// The value of an operation that can fail, or the reason it failed, for a caller that logs it.
template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)), ok_(true) {}
    static Result failure(std::string reason)
    {
        Result r;
        r.reason_ = std::move(reason);
        return r;
    }

    explicit operator bool() const { return ok_; }
    const T& value() const { return value_; }
    const std::string& error() const { return reason_; }

private:
    Result() = default;
    T value_{};
    std::string reason_;
    bool ok_ = false;
};

} // namespace platform
