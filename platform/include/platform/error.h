#pragma once

// One shape for the layer's failures: the number the system or library gave and its text, with
// what failed. A caller that knows the context adds it and hands the whole to reportDetail().

#include <cstdint>
#include <string>

namespace platform {

// Whose number a failure carries, so that "7" reads as curl's and not as errno's.
enum class ErrorSource : std::uint8_t {
    None,    // the layer's own finding: the text says it all
    Errno,   // the C library's errno
    Curl,    // a CURLcode or CURLMcode
    Libusb,  // a libusb error code
    Windows, // GetLastError() or a WinINet code
};

struct Error {
    int number = 0;          // the source's own code; 0 with ErrorSource::None
    std::string description; // its text, with what failed
    ErrorSource source = ErrorSource::None;
};

// "No space left on device (errno 28)"; the description alone when the error has no number.
std::string describe(const Error& error);

} // namespace platform
