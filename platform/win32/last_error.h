#pragma once

// A Windows error code as the layer's one failure shape, with the system's own text.

#include "platform/error.h"

#include <string>

namespace platform::win32 {

// The code with FormatMessage's text (or WinINet's, for its own codes), led by what failed when
// `what` is given: "CreateFileW: Access is denied."
Error systemError(unsigned long code, const std::string& what = {});

} // namespace platform::win32
