// The entry point of our DLLs, in front of the C runtime's own.
//
// At process exit the system has already ended every other thread, wherever it was, before the
// DLLs are told. The runtime's teardown would then run our static destructors and its own, and
// some of those wait: a thread's join, a lock the runtime's thread-exit code takes while it runs
// a thread's destructors. A thread ended while holding such a lock never lets it go, and the
// process hangs after main has returned. So at process exit nothing is torn down: the system
// takes back memory and handles anyway. Unloading with FreeLibrary tears down as usual.

#include <windows.h>

extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI HalvoranDllEntry(HINSTANCE instance, DWORD reason, LPVOID processEnding)
{
    if (reason == DLL_PROCESS_DETACH && processEnding != nullptr) {
        return TRUE;
    }
    return DllMainCRTStartup(instance, reason, processEnding);
}
