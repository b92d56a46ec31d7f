#pragma once

// An in-process stand-in for the bridge library behind the program's binding. It records every
// call, keeps a success buffer that works like the library's (taken once, then empty), and can
// make chosen exports fail (-1) or be missing altogether (the binding then raises its error).
// One double at a time: the exports are plain functions.

#include "TethraLibrary.h"

#include "platform/messages.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

class TethraDouble {
public:
    TethraDouble()
    {
        instance() = this;
        install();
    }
    ~TethraDouble()
    {
        updater::tethra::UseExportsForTesting(nullptr);
        instance() = nullptr;
    }
    TethraDouble(const TethraDouble&) = delete;
    TethraDouble& operator=(const TethraDouble&) = delete;

    // Exports named here return -1.
    std::set<std::string> failing;
    // What SendDeviceMessage returns for a message number; 0 for the others.
    std::map<std::int32_t, std::int32_t> messageResults;
    // Exports named here are not in the library; call install() after changing it.
    std::set<std::string> missing;

    // Each call as "Name(arguments)".
    std::vector<std::string> calls;
    std::string successBuffer;
    platform::WindowHandle window = 0; // learned from OpenDevice
    std::array<std::uint8_t, 82> lastRequest{};
    std::string lastCodeSizePath;

    // Runs inside SendDeviceMessage before it returns, with the message number: the place to
    // leave a result text or to post texts the way the library does during a transfer.
    std::function<void(std::int32_t message)> onDeviceMessage;
    // Runs inside OpenDevice and DeviceChangeNotification.
    std::function<void()> onOpen;
    std::function<void(std::uint32_t eventCode, std::intptr_t broadcast)> onDeviceChange;

    // What the library does with a text: keeps it and sends message 2025 to the window.
    void post(const std::string& text)
    {
        successBuffer = text;
        platform::sendMessage(window, 2025, 0, 0);
    }

    void install()
    {
        exports_ = updater::tethra::Exports{
            missing.contains("OpenDevice") ? nullptr : &OpenDevice,
            missing.contains("DeviceChangeNotification") ? nullptr : &DeviceChangeNotification,
            missing.contains("GetLastSuccessBuffer") ? nullptr : &GetLastSuccessBuffer,
            missing.contains("SendGeneralMessage") ? nullptr : &SendGeneralMessage,
            missing.contains("SendDeviceMessage") ? nullptr : &SendDeviceMessage,
            missing.contains("SetCodeSize") ? nullptr : &SetCodeSize,
        };
        updater::tethra::UseExportsForTesting(&exports_);
    }

private:
    static TethraDouble*& instance()
    {
        static TethraDouble* current = nullptr;
        return current;
    }
    static TethraDouble& self() { return *instance(); }

    std::int32_t result(const char* name) const { return failing.contains(name) ? -1 : 0; }

    static std::int32_t OpenDevice(std::uint32_t window)
    {
        self().calls.push_back("OpenDevice(" + std::to_string(window) + ")");
        self().window = window;
        if (self().onOpen) {
            self().onOpen();
        }
        return self().result("OpenDevice");
    }
    static std::int32_t DeviceChangeNotification(std::uint32_t eventCode, std::intptr_t broadcast)
    {
        self().calls.push_back("DeviceChangeNotification(" + std::to_string(eventCode) + "," +
                               std::to_string(broadcast) + ")");
        if (self().onDeviceChange) {
            self().onDeviceChange(eventCode, broadcast);
        }
        return self().result("DeviceChangeNotification");
    }
    static std::int32_t GetLastSuccessBuffer(char* buffer)
    {
        self().calls.push_back("GetLastSuccessBuffer");
        std::string& text = self().successBuffer;
        if (text.empty()) {
            return -1; // the caller's buffer stays as it was
        }
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        text.clear();
        return 0;
    }
    static std::int32_t SendGeneralMessage(void* request)
    {
        self().calls.push_back("SendGeneralMessage");
        std::memcpy(self().lastRequest.data(), request, self().lastRequest.size());
        return self().result("SendGeneralMessage");
    }
    static std::int32_t SendDeviceMessage(std::int32_t message, std::int32_t unused, void* unusedAddress)
    {
        std::int32_t held = unusedAddress != nullptr ? *static_cast<std::int32_t*>(unusedAddress) : -1;
        self().calls.push_back("SendDeviceMessage(" + std::to_string(message) + "," + std::to_string(unused) + "," +
                               std::to_string(held) + ")");
        if (self().onDeviceMessage) {
            self().onDeviceMessage(message);
        }
        const auto chosen = self().messageResults.find(message);
        return chosen != self().messageResults.end() ? chosen->second : self().result("SendDeviceMessage");
    }
    static std::int32_t SetCodeSize(const char* path)
    {
        self().calls.push_back("SetCodeSize");
        self().lastCodeSizePath = path;
        return self().result("SetCodeSize");
    }

    updater::tethra::Exports exports_{};
};

} // namespace testsupport
