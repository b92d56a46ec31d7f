#pragma once

// setenv and unsetenv, which the Windows C runtime spells otherwise.

#include <cstdlib>

#ifdef _WIN32
inline int setenv(const char* name, const char* value, int overwrite)
{
    return overwrite || std::getenv(name) == nullptr ? ::_putenv_s(name, value) : 0;
}
inline int unsetenv(const char* name)
{
    return ::_putenv_s(name, "");
}
#endif
