#pragma once

// WinINet is loaded at the first download, not with the program: a program that waits for a
// unit all day never maps it, nor what it brings along. Once loaded it stays for the process:
// it leaves threads of its own running, whose code unloading would pull away.

#include <windows.h>
#include <wininet.h>

#include <string>

namespace platform::win32 {

struct WinInet {
    decltype(&::InternetOpenA) InternetOpenA;
    decltype(&::InternetOpenUrlA) InternetOpenUrlA;
    decltype(&::InternetSetOptionA) InternetSetOptionA;
    decltype(&::InternetQueryOptionA) InternetQueryOptionA;
    decltype(&::HttpQueryInfoA) HttpQueryInfoA;
    decltype(&::InternetQueryDataAvailable) InternetQueryDataAvailable;
    decltype(&::InternetReadFile) InternetReadFile;
    decltype(&::InternetCloseHandle) InternetCloseHandle;
};

// WinINet's entries, loaded from the system folder at the first call. Null when it cannot be
// loaded, with the reason in why.
const WinInet* winInet(std::string* why = nullptr);

} // namespace platform::win32
