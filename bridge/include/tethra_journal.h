#pragma once

// The journal words the program compares: the library posts them, and the program writes
// "Success" and "Fail" for its own device commands. The program judges a run by these words
// alone, so the two sides must spell them alike.

#include <string_view>

namespace tethra::journal {

inline constexpr std::string_view kPortOpenOk = "Port Open OK";
inline constexpr std::string_view kPortOpenError = "Port Open Error";
inline constexpr std::string_view kDeviceRemoved = "Device is removed";
inline constexpr std::string_view kFail = "Fail";
inline constexpr std::string_view kSuccess = "Success";

} // namespace tethra::journal
