#pragma once

#include "platform/error.h"

#include <string>
#include <utility>

namespace platform {

// The value of an operation that can fail, or the reason it failed, for a caller that logs it.
template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)), ok_(true) {}
    static Result failure(std::string reason) { return failure(Error{0, std::move(reason), ErrorSource::None}); }
    // NOLINTNEXTLINE(performance-unnecessary-value-param): moved from; the check misses the move in a template
    static Result failure(Error error)
    {
        Result r;
        r.error_ = std::move(error);
        return r;
    }

    explicit operator bool() const { return ok_; }
    const T& value() const { return value_; }
    // The reason's text; why() has its number too.
    const std::string& error() const { return error_.description; }
    const Error& why() const { return error_; }

private:
    Result() = default;
    T value_{};
    Error error_;
    bool ok_ = false;
};

} // namespace platform
