#pragma once

// The bridge library as the program binds it: the library file is loaded by name at the
// first call into it (the program's own folder first, then the library folder of the
// installation it belongs to, then the system's search path; on Windows the program's own
// folder only), each export is resolved by name at its first call. A missing file or export
// raises UpdaterError.

#include "tethra.h"

#include <cstdint>
#include <string>

namespace updater::tethra {

std::int32_t OpenDevice(std::uint32_t window);
std::int32_t DeviceChangeNotification(std::uint32_t eventCode, std::intptr_t broadcast);
std::int32_t GetLastSuccessBuffer(char* buffer);
std::int32_t SendGeneralMessage(void* request);
std::int32_t SendDeviceMessage(std::int32_t command, std::int32_t unused, void* unusedAddress);
std::int32_t SetCodeSize(const char* path);

// The file the program looks for: "libtethra.so", or "tethra.dll" on Windows.
const char* LibraryFileName();

// The exports' types come from the library's header, so that a change of signature there
// fails the build here. Tests put a double in place of the library; null goes back to the file.
struct Exports {
    decltype(&::OpenDevice) OpenDevice;
    decltype(&::DeviceChangeNotification) DeviceChangeNotification;
    decltype(&::GetLastSuccessBuffer) GetLastSuccessBuffer;
    decltype(&::SendGeneralMessage) SendGeneralMessage;
    decltype(&::SendDeviceMessage) SendDeviceMessage;
    decltype(&::SetCodeSize) SetCodeSize;
};
void UseExportsForTesting(const Exports* exports);
// Tests point the binding at a folder and a file name of their own; it binds afresh at the
// next call. An empty folder means the program's own.
void UseLibraryFileForTesting(const std::string& folder, const std::string& fileName);

} // namespace updater::tethra
