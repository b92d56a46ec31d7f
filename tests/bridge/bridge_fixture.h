#pragma once

// A port of the library wired to a window on the test thread, as the program wires it: message
// 2025 pulls the text into a journal, WM_DEVICECHANGE goes to the port. Units sit on an
// in-process bus.

#include "device_port.h"
#include "fake_unit_backend.h"

#include "platform/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

inline std::shared_ptr<unitsim::SimulatedUnit> makeUnit(const char* serial = "12A0523", unitsim::Faults faults = {})
{
    return std::make_shared<unitsim::SimulatedUnit>(*unitsim::parseSerial(serial), faults);
}

// The journal a successful open of a 12A0523 unit produces.
inline const std::vector<std::string> kIdentityJournal{"Port Open OK", "21", "10", "0c410517", "00"};

class BridgeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = FakeUnitBackend::attach();
        window = platform::createWindow([this](platform::WindowHandle, std::uint32_t message, platform::WParam wParam,
                                               platform::LParam lParam) -> platform::MessageResult {
            if (!port) // being torn down
                return 0;
            if (message == tethra::kTextMessage) {
                char buffer[30];
                if (port->channel().TakeText(buffer) == 0)
                    journal.emplace_back(buffer);
                else
                    ++emptyTakes;
            } else if (message == platform::WM_DEVICECHANGE) {
                port->OnDeviceChange(static_cast<std::uint32_t>(wParam),
                                     reinterpret_cast<const platform::BroadcastHeader*>(lParam));
            }
            return 0;
        });
        port = makePort();
    }

    void TearDown() override
    {
        port.reset();
        platform::destroyWindow(window);
        platform::detachBackend(backend);
    }

    virtual std::unique_ptr<tethra::DevicePort> makePort() { return std::make_unique<tethra::DevicePort>(); }

    // Handles the window's messages until the journal holds n entries (or 5 s pass).
    bool waitForJournal(std::size_t n)
    {
        return platform::dispatchUntil([&] { return journal.size() >= n; }, 5000);
    }

    // Waits for the reader thread to end, handling its messages meanwhile.
    bool waitForReader()
    {
        return platform::dispatchUntil([&] { return !port->channel().readerRunning(); }, 5000);
    }

    std::shared_ptr<FakeUnitBackend> backend;
    platform::WindowHandle window = 0;
    std::unique_ptr<tethra::DevicePort> port;
    std::vector<std::string> journal;
    int emptyTakes = 0;
};

} // namespace testsupport
