/*
 * Checks how a port opens and loses units: through OpenDevice, on an arrival and on a removal. The
 * backend's plug and unplug reach the port as WM_DEVICECHANGE through the fixture's window, and
 * the port's texts come back to that window and into the journal, which thus shows the order of
 * events. A successful open starts a reader thread that adds four identity texts to "Port Open
 * OK", so tests wait for five entries and for the reader's end before they go on. Where two units
 * are opened in a row, the reader is held back or not started at all, because the channel keeps
 * only one text at a time.
 */
#include "bridge_fixture.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <future>
#include <optional>

using namespace testsupport;
using Journal = std::vector<std::string>;

namespace {

// Copies the bytes as they are, with no change of encoding, so that a text of the library can be
// compared with a journal entry.
std::string korean(std::string_view bytes)
{
    return std::string(bytes);
}

TEST_F(BridgeFixture, OpenDeviceRefusesOnlyMinusOne)
{
    // 0xFFFFFFFF is -1 in 32 bits. The refusal must leave the port as it was: no window stored,
    // the registration still to be done and no open requested.
    EXPECT_EQ(port->OpenDevice(0xFFFFFFFFu), -1);
    EXPECT_EQ(port->window(), 0u);
    EXPECT_TRUE(port->interfaceRegistrationPending());
    EXPECT_FALSE(port->openFlag());
}

TEST_F(BridgeFixture, NoUnitThenAnArrival)
{
    EXPECT_EQ(port->OpenDevice(window), 0);
    EXPECT_TRUE(journal.empty()) << "nothing to say while no unit is present";
    // The flag stands for the request, not for an open handle: it is set here although no unit
    // exists yet.
    EXPECT_TRUE(port->openFlag()) << "the open stays requested";

    // Without the third argument the plug is announced to the window, and that arrival is what
    // opens the unit here.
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

    // The second call also returns 0; only the text tells the caller that nothing was opened. The
    // handle must be the same as before.
    EXPECT_EQ(port->OpenDevice(window), 0);
    EXPECT_EQ(journal, Journal{korean(tethra::text::kOpenTwice)});
    // With the closing zero, 29 bytes fill exactly the 30-byte buffer the window hands to
    // TakeText. A longer text would not fit.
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
    // A shared future can be copied, which the std::function holding this starter requires, and
    // more than one thread could wait on it.
    auto released = opened.get_future().share();
    port->channel().setThreadStarter([released](const std::function<void()>& body) {
        return platform::startThread([released, body] {
            // The limit lets the reader go on after 5 seconds even if the test never gets to set
            // the promise, so a failure does not hang the run.
            released.wait_for(std::chrono::seconds(5));
            body();
        });
    });
    port->OpenDevice(window);
    // OpenDevice has returned, so both opens have posted their texts and the buffer is free for
    // the reader.
    opened.set_value();
    ASSERT_TRUE(waitForJournal(8)) << ::testing::PrintToString(journal);
    ASSERT_TRUE(waitForReader());

    // One read only, of the unit whose handle stayed open.
    const std::string serialB = unitsim::hexSerial(*unitsim::parseSerial("07B1104"));
    // Unit a is opened first; opening b finds that handle, says so and replaces it. The reader
    // from the first open is still waiting, hence "Thread running 1" instead of a second reader.
    // Released at last, it reads the serial of b, as it uses the handle that is open when it runs.
    EXPECT_EQ(journal,
              (Journal{"Port Open OK", korean(tethra::text::kHandleAlreadyOpen), "Port Open OK", "Thread running 1",
                       "21", "10", serialB, "00"}));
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
    // The whole journal is compared, so a second text for the same removal would fail the test.
    EXPECT_EQ(journal, Journal{"Device is removed"});
    EXPECT_EQ(port->deviceHandle(), platform::kNoDevice);
    EXPECT_FALSE(port->openFlag());
    EXPECT_EQ(port->channel().handleRegistration(), 0u);
    EXPECT_EQ(backend->openConnections(), 0);

    // Plugged in again: opened again, with a fresh identity read.
    journal.clear();
    // The removal cleared the open flag, yet this arrival opens the unit: no new call of
    // OpenDevice is needed.
    backend->plug("u", makeUnit());
    ASSERT_TRUE(waitForJournal(5));
    ASSERT_TRUE(waitForReader());
    EXPECT_EQ(journal, kIdentityJournal);
}

// An interface removal as the system words it, naming `path`.
std::vector<std::uint32_t> InterfaceRemoval(const std::string& path)
{
    // The path starts where the name member does and runs past the end of the structure, so the
    // record's size is counted from this offset, with one byte for the closing zero.
    constexpr std::size_t nameOffset = offsetof(platform::BroadcastDeviceInterface, name);
    const std::size_t size = nameOffset + path.size() + 1;
    // Words instead of bytes give the record the alignment its 32-bit fields need. The byte count
    // is rounded up, so 42 bytes take (42 + 3) / 4 = 11 words. The larger of the two sizes is used
    // so that a short path still leaves room for the whole structure.
    std::vector<std::uint32_t> words((std::max(size, sizeof(platform::BroadcastDeviceInterface)) + 3) / 4, 0);
    auto* record = reinterpret_cast<platform::BroadcastDeviceInterface*>(words.data());
    // The exact size in bytes, without the padding that rounding up to words adds.
    record->size = static_cast<std::uint32_t>(size);
    record->deviceType = platform::kBroadcastDeviceInterface;
    record->classGuid = kUnitClass;
    // The closing zero is not copied; it is already there, as the words start out as zeros.
    std::memcpy(reinterpret_cast<char*>(words.data()) + nameOffset, path.data(), path.size());
    return words;
}

// With two units present, only the removal of the open one is the port's: another's must leave
// the open handle, and the requests on it, alone.
TEST_F(BridgeFixture, OnlyTheRemovalOfTheOpenInterfaceClosesIt)
{
    struct Case {
        const char* why;
        const char* failingOpen; // this unit cannot be opened; nullptr: every one can
        const char* removed;     // unplugged
        std::string broadcast;   // or, when not empty, only this path's removal is broadcast
        Journal told;            // what the removal posts
        const char* stillOpen;   // whose serial the open handle answers afterwards; nullptr: none
    };
    const std::string pathB = FakeUnitBackend::pathOf("b");
    std::string upperB = pathB;
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char can hold.
    std::transform(upperB.begin(), upperB.end(), upperB.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string openedFormB = pathB;
    // Only the third character differs from the path the backend gives, and the port must take
    // both forms for the same interface.
    openedFormB[2] = '.';
    // Unit a is opened first and b takes its place, so b is the open unit unless its open fails.
    // In that case a has already been closed for b, nothing is open, and the removal of either
    // unit posts no text.
    const Case cases[] = {
        {"the open unit is removed", nullptr, "b", "", {"Device is removed"}, nullptr},
        {"the other unit is removed", nullptr, "a", "", {}, "07B1104"},
        {"the open unit's path in another case", nullptr, nullptr, upperB, {"Device is removed"}, nullptr},
        {"the open unit's path in its opened form", nullptr, nullptr, openedFormB, {"Device is removed"}, nullptr},
        {"a removal that names no path", nullptr, nullptr, std::string(1, '\0'), {}, "07B1104"},
        {"a unit whose open failed is removed", "b", "b", "", {}, nullptr},
        {"a unit closed by another's failed open is removed", "b", "a", "", {}, nullptr},
    };
    const Journal opened{"Port Open OK", korean(tethra::text::kHandleAlreadyOpen), "Port Open OK"};
    const Journal openFailed{"Port Open OK", korean(tethra::text::kHandleAlreadyOpen), "Port Open Error"};
    // Asks the unit behind the open handle for its serial. This shows more than an unchanged
    // handle value: requests still get through, and to the right unit. "no answer" equals no
    // serial, so a failed read fails the comparison.
    const auto answeringSerial = [this]() -> std::string {
        if (port->channel().ReadVendorValue(3, 4, tethra::Rendering::HexReversed) != 0)
            return "no answer";
        char buffer[30] = {};
        port->channel().TakeText(buffer);
        return buffer;
    };
    const auto hexOf = [](const char* serial) { return unitsim::hexSerial(*unitsim::parseSerial(serial)); };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh window too: a port leaves its class registration behind, as the library does.
        TearDown();
        SetUp();
        // The identity reads would share the one-text buffer with the opens' texts.
        port->channel().setThreadStarter(
            [](const std::function<void()>&) { return std::optional<platform::Thread>{}; });
        // The journal belongs to the test object and outlives the port, so it still holds the
        // texts of the case before.
        journal.clear();

        backend->plug("a", makeUnit("12A0523"), false);
        backend->plug("b", makeUnit("07B1104"), false);
        if (c.failingOpen != nullptr)
            backend->setOpenFails(c.failingOpen, true);
        port->OpenDevice(window);
        ASSERT_EQ(journal, c.failingOpen != nullptr ? openFailed : opened);
        const auto handle = port->deviceHandle();
        journal.clear();

        if (c.removed != nullptr) {
            backend->unplug(c.removed);
        } else {
            // The broadcast goes straight to the port while both units stay plugged in, so the
            // path in the record is all the port has to go by.
            const auto record = InterfaceRemoval(c.broadcast);
            port->OnDeviceChange(platform::kDeviceRemoveComplete,
                                 reinterpret_cast<const platform::BroadcastHeader*>(record.data()));
        }
        EXPECT_EQ(journal, c.told);
        if (c.stillOpen != nullptr) {
            EXPECT_EQ(port->deviceHandle(), handle);
            EXPECT_TRUE(port->openFlag());
            EXPECT_NE(port->channel().handleRegistration(), 0u);
            EXPECT_EQ(answeringSerial(), hexOf(c.stillOpen));
        } else {
            EXPECT_EQ(port->deviceHandle(), platform::kNoDevice);
            EXPECT_EQ(backend->openConnections(), 0);
        }

        // The next arrival opens again, and its unit's own removal is told once.
        journal.clear();
        backend->plug("c", makeUnit("33C1122"));
        ASSERT_FALSE(journal.empty());
        // Only the last text is checked, because the ones before it depend on the case: where b is
        // still open, the port first has to deal with that handle.
        EXPECT_EQ(journal.back(), "Port Open OK");
        EXPECT_EQ(answeringSerial(), hexOf("33C1122"));
        journal.clear();
        backend->unplug("c");
        EXPECT_EQ(journal, Journal{"Device is removed"});
        EXPECT_FALSE(port->openFlag());
    }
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
    // A handle value that differs from the open one; the record is otherwise a valid removal.
    other.handle = handle + 1000;
    port->OnDeviceChange(platform::kDeviceRemoveComplete, reinterpret_cast<platform::BroadcastHeader*>(&other));

    platform::BroadcastHandle same = other;
    same.handle = handle;
    // The right handle, but events other than a completed removal: even a query to remove must not
    // close it.
    for (std::uint32_t event : {platform::kDeviceQueryRemove, platform::kDeviceQueryRemoveFailed, 0x8006u})
        port->OnDeviceChange(event, reinterpret_cast<platform::BroadcastHeader*>(&same));
    port->OnDeviceChange(platform::kDeviceRemoveComplete, nullptr);
    // This is a bare header of another record type, with no handle or path behind it. The port has
    // to look at the type before it reads any further, or it would read past this object.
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
    // The base SetUp calls this, so the port is built with this version record in place of the
    // real system's and takes the old system's way from the start.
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
    // On newer systems the same removal sets the registration to 0, as
    // ARemovalClosesTheHandleAndIsToldOnce checks; here only the device handle goes.
    EXPECT_NE(port->channel().handleRegistration(), 0u);
}

} // namespace
