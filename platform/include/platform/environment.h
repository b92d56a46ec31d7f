#pragma once

// The program's environment, in place of GetEnvironmentVariable.

#include <string>

namespace platform {

// The variable's value as UTF-8 text, whatever the system's code page; empty when it is not set.
// On Windows the C runtime's getenv gives the ANSI form, which turns a user's folder named in
// letters outside that page into another folder's name.
std::string environmentVariable(const char* name);

} // namespace platform
