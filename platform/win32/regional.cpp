/*
 * Asks the user's locale for its decimal separator, with "." as the fallback.
 */
#include "platform/regional.h"

#include <windows.h>

namespace platform {

std::string decimalSeparator()
{
    char separator[8] = {};
    const int length = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator);
    // The length counts the closing NUL: "," gives 2, and 0 means failure.
    return length > 1 ? std::string(separator, static_cast<std::size_t>(length - 1)) : std::string(".");
}

} // namespace platform
