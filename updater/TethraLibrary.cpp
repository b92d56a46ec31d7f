// The bridge library, bound the way the program has always bound it: the file at the first
// call, each export at its own first call, so that a missing piece fails the call that needs it.

#include "TethraLibrary.h"

#include "library_search.h"
#include "updater_error.h"

#include "platform/details.h"
#include "platform/library.h"
#include "platform/process.h"

#include <optional>
#include <string>

namespace updater::tethra {

namespace {

// The language runtime's number for an export that is not in the library.
constexpr std::int32_t kEntryPointNotFoundError = 453;

// Only the user-interface thread calls into the library, so the binding needs no lock.
struct Binding {
    std::string folder; // empty: the program's own
    std::string fileName = kLibraryFile;
    // Never freed: the library's reader thread may still run while the program ends.
    std::optional<platform::LibraryHandle> library;
    Exports resolved{};
};

Binding& State()
{
    static Binding binding;
    return binding;
}

const Exports* gDouble = nullptr;

platform::LibraryHandle Library()
{
    Binding& binding = State();
    if (!binding.library) {
        const std::string folder = binding.folder.empty() ? platform::programFolder() : binding.folder;
        auto loaded = LoadLibraryFrom(folder, binding.fileName);
        if (!loaded) {
            platform::reportDetail("the library " + binding.fileName +
                                   " cannot be loaded: " + platform::describe(loaded.why()));
            std::string description = "File not found: ";
            description += binding.fileName;
            throw UpdaterError(kFileNotFoundError, description);
        }
        binding.library = loaded.value();
    }
    return *binding.library;
}

[[noreturn]] void ThrowMissingExport(const char* name)
{
    std::string description = "Can't find DLL entry point ";
    description += name;
    description += " in ";
    description += State().fileName;
    // The box names the file as missing; support must learn it was there without the export.
    platform::reportDetail("the library " + State().fileName + " has no entry point " + name);
    throw UpdaterError(kEntryPointNotFoundError, description);
}

template <typename Function>
Function Resolve(Function Exports::*slot, const char* name)
{
    if (gDouble != nullptr) {
        // A double with a gap stands for a library without that export.
        if (gDouble->*slot == nullptr) {
            ThrowMissingExport(name);
        }
        return gDouble->*slot;
    }
    Binding& binding = State();
    if (binding.resolved.*slot == nullptr) {
        void* address = platform::findExport(Library(), name);
        if (address == nullptr) {
            ThrowMissingExport(name);
        }
        binding.resolved.*slot = reinterpret_cast<Function>(address);
    }
    return binding.resolved.*slot;
}

} // namespace

std::int32_t OpenDevice(std::uint32_t window)
{
    return Resolve(&Exports::OpenDevice, "OpenDevice")(window);
}

std::int32_t DeviceChangeNotification(std::uint32_t eventCode, std::intptr_t broadcast)
{
    return Resolve(&Exports::DeviceChangeNotification, "DeviceChangeNotification")(eventCode, broadcast);
}

std::int32_t GetLastSuccessBuffer(char* buffer)
{
    return Resolve(&Exports::GetLastSuccessBuffer, "GetLastSuccessBuffer")(buffer);
}

std::int32_t SendGeneralMessage(void* request)
{
    return Resolve(&Exports::SendGeneralMessage, "SendGeneralMessage")(request);
}

std::int32_t SendDeviceMessage(std::int32_t command, std::int32_t unused, void* unusedAddress)
{
    return Resolve(&Exports::SendDeviceMessage, "SendDeviceMessage")(command, unused, unusedAddress);
}

std::int32_t SetCodeSize(const char* path)
{
    return Resolve(&Exports::SetCodeSize, "SetCodeSize")(path);
}

const char* LibraryFileName()
{
    return State().fileName.c_str();
}

void UseExportsForTesting(const Exports* exports)
{
    gDouble = exports;
}

void UseLibraryFileForTesting(const std::string& folder, const std::string& fileName)
{
    // A library bound before stays loaded: forgetting it is enough to bind afresh.
    State() = Binding{folder, fileName.empty() ? kLibraryFile : fileName, std::nullopt, Exports{}};
}

} // namespace updater::tethra
