#include "bridge_fixture.h"

#include <atomic>
#include <future>

using namespace testsupport;
using Journal = std::vector<std::string>;

namespace {

std::string korean(std::string_view bytes)
{
    return std::string(bytes);
}

TEST_F(BridgeFixture, OpenDeviceRefusesOnlyMinusOne)
{
    EXPECT_EQ(port->OpenDevice(0xFFFFFFFFu), -1);
    EXPECT_EQ(port->window(), 0u);
    EXPECT_TRUE(port->interfaceRegistrationPending());
    EXPECT_FALSE(port->openFlag());
}

TEST_F(BridgeFixture, NoUnitThenAnArrival)
{
    EXPECT_EQ(port->OpenDevice(window), 0);
    EXPECT_TRUE(journal.empty()) << "nothing to say while no unit is present";
    EXPECT_TRUE(port->openFlag()) << "the open stays requested";

    backend->plug("u", makeUnit());
    ASSERT_TRUE(waitForJournal(5));
    ASSERT_TRUE(waitForReader());
    EXPECT_EQ(journal, kIdentityJournal);
    EXPECT_NE(port->deviceHandle(), platform::kNoDevice);
}

TEST_F(BridgeFixture, ASecondOpenDeviceOnlySaysOnce)
{
    backend->plug("u", makeUnit(), false);
    port->OpenDevice(window);
    ASSERT_TRUE(waitForJournal(5));
    ASSERT_TRUE(waitForReader());
    const auto handle = port->deviceHandle();
    journal.clear();

    EXPECT_EQ(port->OpenDevice(window), 0);
    EXPECT_EQ(journal, Journal{korean(tethra::text::kOpenTwice)});
    EXPECT_EQ(tethra::text::kOpenTwice.size(), 29u);
    EXPECT_EQ(port->deviceHandle(), handle);
}

TEST_F(BridgeFixture, TwoUnitsAreOpenedInTurnAndTheLastStaysOpen)
{
    backend->plug("a", makeUnit("12A0523"), false);
    backend->plug("b", makeUnit("07B1104"), false);
    // The first open's reader starts its read only once both opens are done: its texts share
    // the one-text buffer with the opens' own, and would otherwise race them.
    std::promise<void> opened;
    auto released = opened.get_future().share();
    port->channel().setThreadStarter([released](std::function<void()> body) {
        return platform::startThread([released, body] {
            released.wait_for(std::chrono::seconds(5));
            body();
        });
    });
    port->OpenDevice(window);
    opened.set_value();
    ASSERT_TRUE(waitForJournal(8)) << ::testing::PrintToString(journal);
    ASSERT_TRUE(waitForReader());

    // One read only, of the unit whose handle stayed open.
    const std::string serialB = unitsim::hexSerial(*unitsim::parseSerial("07B1104"));
    EXPECT_EQ(journal, (Journal{"Port Open OK", korean(tethra::text::kHandleAlreadyOpen), "Port Open OK",
                                "Thread running 1", "21", "10", serialB, "00"}));
    EXPECT_EQ(backend->openConnections(), 1) << "opening b closed a";
}

TEST_F(BridgeFixture, ARemovalClosesTheHandleAndIsToldOnce)
{
    backend->plug("u", makeUnit(), false);
    port->OpenDevice(window);
    ASSERT_TRUE(waitForJournal(5));
    ASSERT_TRUE(waitForReader());
    journal.clear();

    backend->unplug("u");
    EXPECT_EQ(journal, Journal{"Device is removed"});
    EXPECT_EQ(port->deviceHandle(), platform::kNoDevice);
    EXPECT_FALSE(port->openFlag());
    EXPECT_EQ(port->channel().handleRegistration(), 0u);
    EXPECT_EQ(backend->openConnections(), 0);

    // Plugged in again: opened again, with a fresh identity read.
    journal.clear();
    backend->plug("u", makeUnit());
    ASSERT_TRUE(waitForJournal(5));
    ASSERT_TRUE(waitForReader());
    EXPECT_EQ(journal, kIdentityJournal);
}

TEST_F(BridgeFixture, HandleBroadcastsForAnotherHandleOrOtherEventsChangeNothing)
{
    backend->plug("u", makeUnit(), false);
    port->OpenDevice(window);
    ASSERT_TRUE(waitForJournal(5));
    ASSERT_TRUE(waitForReader());
    const auto handle = port->deviceHandle();

    platform::BroadcastHandle other{};
    other.size = sizeof other;
    other.deviceType = platform::kBroadcastHandle;
    other.handle = handle + 1000;
    port->OnDeviceChange(platform::kDeviceRemoveComplete, reinterpret_cast<platform::BroadcastHeader*>(&other));

    platform::BroadcastHandle same = other;
    same.handle = handle;
    for (std::uint32_t event : {platform::kDeviceQueryRemove, platform::kDeviceQueryRemoveFailed, 0x8006u})
        port->OnDeviceChange(event, reinterpret_cast<platform::BroadcastHeader*>(&same));
    port->OnDeviceChange(platform::kDeviceRemoveComplete, nullptr);
    platform::BroadcastHeader volume{sizeof volume, 2, 0};
    port->OnDeviceChange(platform::kDeviceRemoveComplete, &volume);

    EXPECT_EQ(port->deviceHandle(), handle);
    EXPECT_TRUE(port->openFlag());
    EXPECT_EQ(journal, kIdentityJournal);
}

TEST_F(BridgeFixture, AFailedOpenSaysSoAndReturnsToNotOpened)
{
    backend->plug("u", makeUnit(), false);
    backend->setOpenFails("u", true);
    port->OpenDevice(window);
    EXPECT_EQ(journal, Journal{"Port Open Error"});
    EXPECT_FALSE(port->openFlag());
    EXPECT_FALSE(port->channel().readerRunning());

    // Not opened, so a second OpenDevice tries again rather than saying "only once".
    backend->setOpenFails("u", false);
    journal.clear();
    port->OpenDevice(window);
    ASSERT_TRUE(waitForJournal(5));
    ASSERT_TRUE(waitForReader());
    EXPECT_EQ(journal, kIdentityJournal);
}

// On systems older than Windows 2000 the handle registration outlives removals.
class OldSystemPort : public BridgeFixture {
protected:
    std::unique_ptr<tethra::DevicePort> makePort() override
    {
        return std::make_unique<tethra::DevicePort>([](platform::OsVersionRecord& r) {
            r.platformId = 1; // Windows 98
            r.majorVersion = 4;
            r.minorVersion = 10;
            return true;
        });
    }
};

TEST_F(OldSystemPort, RemovalKeepsTheHandleRegistration)
{
    ASSERT_TRUE(port->channel().oldSystem());
    backend->plug("u", makeUnit(), false);
    port->OpenDevice(window);
    ASSERT_TRUE(waitForJournal(5));
    ASSERT_TRUE(waitForReader());
    journal.clear();
    backend->unplug("u");
    EXPECT_EQ(journal, Journal{"Device is removed"});
    EXPECT_EQ(port->deviceHandle(), platform::kNoDevice);
    EXPECT_NE(port->channel().handleRegistration(), 0u);
}

} // namespace
