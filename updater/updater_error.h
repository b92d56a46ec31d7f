#pragma once

// A failing step raises an error with a number and a description; the procedure that handles
// it shows it. Texts are UTF-8.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace updater {

class UpdaterError : public std::runtime_error {
public:
    UpdaterError(std::int32_t number, std::string description)
        : std::runtime_error(description), number_(number), description_(std::move(description))
    {
    }
    std::int32_t number() const { return number_; }
    const std::string& description() const { return description_; }

private:
    std::int32_t number_;
    std::string description_;
};

// The numbers the language's runtime gives its own failures.
constexpr std::int32_t kOverflowError = 6;
constexpr std::int32_t kFileNotFoundError = 53;
constexpr std::int32_t kPathNotFoundError = 76;
constexpr std::int32_t kPermissionDeniedError = 70;

} // namespace updater
