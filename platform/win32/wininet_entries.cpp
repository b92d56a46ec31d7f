/*
 * Loads wininet.dll at run time and looks up the functions the program calls in it. The first
 * request does the work under a once flag and keeps the result in a static, so success or failure
 * alike holds for the rest of the process. Callers get the table only when every entry was found.
 */
#include "wininet_entries.h"

#include "last_error.h"

#include <mutex>

namespace platform::win32 {
namespace {

struct Loaded {
    WinInet entries{};
    bool complete = false;
    std::string why;
};

template <class Entry>
bool find(HMODULE module, const char* name, Entry& entry, std::string& why)
{
    entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    // Keeps the first failure only; later missing names leave the text as it is.
    if (entry == nullptr && why.empty()) {
        why = std::string("WinINet has no ") + name;
    }
    return entry != nullptr;
}

Loaded load()
{
    Loaded loaded;
    // From the system folder only: never a wininet.dll that stands beside the program.
    const HMODULE module = ::LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        loaded.why = "WinINet cannot be loaded: " + describe(systemError(::GetLastError(), "LoadLibraryExW"));
        return loaded;
    }
    WinInet& e = loaded.entries;
    std::string& why = loaded.why;
    // A single & evaluates every operand, where && would stop at the first missing name and leave
    // the remaining entries unsearched.
    loaded.complete = find(module, "InternetOpenA", e.InternetOpenA, why) &
        find(module, "InternetOpenUrlA", e.InternetOpenUrlA, why) &
        find(module, "InternetSetOptionA", e.InternetSetOptionA, why) &
        find(module, "InternetQueryOptionA", e.InternetQueryOptionA, why) &
        find(module, "HttpQueryInfoA", e.HttpQueryInfoA, why) &
        find(module, "InternetQueryDataAvailable", e.InternetQueryDataAvailable, why) &
        find(module, "InternetReadFile", e.InternetReadFile, why) &
        find(module, "InternetCloseHandle", e.InternetCloseHandle, why);
    return loaded;
}

} // namespace

const WinInet* winInet(std::string* why)
{
    static std::once_flag once;
    static Loaded loaded;
    // Callers that arrive during the load wait for it. Afterwards `loaded` is not written again,
    // so it is read without a lock and the returned pointer stays valid.
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.complete) {
        if (why != nullptr) {
            *why = loaded.why;
        }
        return nullptr;
    }
    return &loaded.entries;
}

} // namespace platform::win32
