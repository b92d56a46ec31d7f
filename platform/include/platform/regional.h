#pragma once

// The user's regional settings, as far as the program's number texts need them.

#include <string>

namespace platform {

// The decimal separator of the user's numbers ("," under French or Dutch settings). On POSIX
// systems the settings are LC_ALL, LC_NUMERIC and LANG, read at each call; "." when they name
// no installed locale.
std::string decimalSeparator();

} // namespace platform
