/*
 * Reads the user's decimal separator from a temporary locale object, leaving the program's global
 * locale untouched.
 */
#include "platform/regional.h"

#include <langinfo.h>
#include <locale.h>

namespace platform {

namespace {

class NumericLocale {
public:
    // "" takes the locale from the environment, as the user set it.
    NumericLocale() : handle_(::newlocale(LC_NUMERIC_MASK, "", locale_t{})) {}
    ~NumericLocale()
    {
        if (handle_ != locale_t{}) {
            ::freelocale(handle_);
        }
    }
    NumericLocale(const NumericLocale&) = delete;
    NumericLocale& operator=(const NumericLocale&) = delete;

    locale_t get() const { return handle_; }

private:
    locale_t handle_;
};

} // namespace

std::string decimalSeparator()
{
    const NumericLocale locale;
    // newlocale fails when the environment names a locale that is not installed.
    if (locale.get() == locale_t{}) {
        return ".";
    }
    const char* radix = ::nl_langinfo_l(RADIXCHAR, locale.get());
    // The text belongs to the locale; the returned string copies it before the destructor frees
    // that.
    return radix != nullptr && *radix != '\0' ? radix : ".";
}

} // namespace platform
