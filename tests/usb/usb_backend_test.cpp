/*
 * Runs the library against emulated USB units through the libusb backend and checks what reaches
 * its journal, its notices and the unit itself. A test plugs a unit into the testbed and attaches
 * the backend, in either order, then opens the port and waits for journal lines. The fixture keeps
 * the units, the testbed and the collected messages together, and its tear-down detaches the
 * backend before the message sinks go. A derived fixture adds code downloads, and two parameter
 * sets repeat the arrival and removal test with and without rescanning.
 */
#include "../bridge/bridge_fixture.h"
#include "emulated_usb.h"
#include "thread_sleep.h"

#include "platform/details.h"
#include "platform/device_backend.h"
#include "platform/notices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace testsupport;
using Journal = std::vector<std::string>;

namespace {

// Faults for a unit that refuses request 3, which EmulatedUsbUnit::control() turns into a stall.
unitsim::Faults stallsRequest3()
{
    unitsim::Faults faults;
    faults.failRequest = 3;
    return faults;
}

// The library on a window of the test thread, with units on emulated USB through the real
// libusb backend.
class UsbFixture : public BridgeFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, but TearDown() still runs, with
        // usb still null.
        ASSERT_TRUE(UsbTestbed::available()) << "run this test under umockdev-wrapper";
        BridgeFixture::SetUp();
        // Both sinks write under the mutex because a message may come from a thread other than the
        // test's. They capture this fixture, so they must not stay installed after it.
        platform::setNoticeSink([this](const std::string& sentence) {
            std::lock_guard lock(noticesMutex);
            notices.push_back(sentence);
        });
        platform::setDetailSink([this](const std::string& sentence) {
            std::lock_guard lock(noticesMutex);
            details.push_back(sentence);
        });
    }

    void TearDown() override
    {
        if (usb)
            platform::detachBackend(usb);
        // The sinks are cleared only after the backend and the port's fixture are shut down, so
        // messages sent during shutdown still land in vectors that exist.
        BridgeFixture::TearDown();
        platform::setNoticeSink(nullptr);
        platform::setDetailSink(nullptr);
    }

    // The 50 ms interval is set in either mode and keeps the rescan tests short. Tests that need a
    // time-out to pass, or to be clearly avoided, override the two time-outs.
    void attachUsb(bool rescan = false, std::uint32_t writeTimeoutMs = 2000, std::uint32_t controlTimeoutMs = 2000)
    {
        platform::UsbBackendOptions options;
        options.ids = {{kEmulatedVendor, kEmulatedProduct}};
        options.controlTimeoutMs = controlTimeoutMs;
        options.writeTimeoutMs = writeTimeoutMs;
        options.rescan = rescan;
        options.rescanIntervalMs = 50;
        usb = platform::makeUsbBackend(options);
        platform::attachBackend(usb);
    }

    // Copies under the lock, so assertions work on a fixed list even if another message arrives
    // meanwhile.
    std::vector<std::string> noticesSoFar()
    {
        std::lock_guard lock(noticesMutex);
        return notices;
    }
    std::vector<std::string> detailsSoFar()
    {
        std::lock_guard lock(noticesMutex);
        return details;
    }

    // Declared before the testbed, so that they outlive its worker thread.
    EmulatedUsbUnit unit{makeUnit("12A0523")};
    // Has a serial number of its own, so a test can tell the unit that came back from the one that
    // left.
    EmulatedUsbUnit other{makeUnit("07B1104")};
    EmulatedUsbUnit stalling{makeUnit("12A0523", stallsRequest3())};
    UsbTestbed testbed;
    std::shared_ptr<platform::DeviceBackend> usb;
    std::mutex noticesMutex;
    std::vector<std::string> notices;
    std::vector<std::string> details;
};

TEST_F(UsbFixture, IdentityTextsComeThroughLibusb)
{
    // Plugged before the backend is attached, so the unit is found among the devices already
    // present, not through an arrival event.
    ASSERT_FALSE(testbed.plug(unit, 2).empty());
    attachUsb();

    const auto paths = platform::listInterfaces(platform::kUnitInterfaceClass);
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, std::vector<std::string>{platform::usbInterfacePath({kEmulatedVendor, kEmulatedProduct}, 1, 2)});

    port->OpenDevice(window);
    // Five lines: the open result and one for each of the four identity requests.
    ASSERT_TRUE(waitForJournal(5)) << ::testing::PrintToString(journal);
    ASSERT_TRUE(waitForReader());
    EXPECT_EQ(journal, kIdentityJournal);
    // Pins the order of the requests too: 3 is asked before 2, which is why the fourth journal
    // line belongs to request 3.
    EXPECT_EQ(unit.controls(), (std::vector<std::string>{"in 0", "in 1", "in 3", "in 2"}));
}

TEST_F(UsbFixture, AStalledRequestFailsOnlyThatRead)
{
    ASSERT_FALSE(testbed.plug(stalling, 2).empty());
    attachUsb();

    port->OpenDevice(window);
    ASSERT_TRUE(waitForJournal(5)) << ::testing::PrintToString(journal);
    ASSERT_TRUE(waitForReader());
    // Set against the request order 0, 1, 3, 2, the "Fail" is the answer to request 3, and the
    // "00" after it shows that request 2 was still made and answered.
    EXPECT_EQ(journal, (Journal{"Port Open OK", "21", "10", "Fail", "00"}));
}

// The reader waits on a unit that never answers; unloading closes the handle first, which calls
// the transfer in flight back at once instead of at the end of its time-out.
TEST_F(UsbFixture, UnloadCancelsTheTransferInFlight)
{
    ASSERT_FALSE(testbed.plug(unit, 2).empty());
    unit.hangControls();
    // The control time-out is 10 seconds while the test allows 3, so an unload that sat out the
    // time-out could not pass.
    attachUsb(false, 2000, 10000);
    port->OpenDevice(window);
    // Waits until the unit has noted a request; unloading earlier could find no transfer to cancel
    // and prove nothing.
    ASSERT_TRUE(platform::dispatchUntil([&] { return !unit.controls().empty(); }, 5000)) << "no request made";

    const auto started = std::chrono::steady_clock::now();
    port.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "waited for the time-out";
    // A single request means that the reader did not go on to the next one after its transfer was
    // cancelled.
    EXPECT_EQ(unit.controls(), std::vector<std::string>{"in 0"});
}

// With no unit there, only a hotplug event or the stop may wake the backend's threads: one that
// waits with a time-out wakes the machine for nothing all day long.
TEST_F(UsbFixture, WaitingForUnitsNoThreadOfTheBackendWaitsWithATimeOut)
{
    using namespace std::chrono_literals;
    // Taken before the backend exists, so the threads that appear afterwards can be counted as the
    // backend's.
    const auto before = threadsOfThisProcess();
    attachUsb();
    std::set<ThreadId> usbThreads;
    for (const ThreadId thread : threadsOfThisProcess()) {
        if (!before.contains(thread)) {
            usbThreads.insert(thread);
        }
    }
    // Without this check the test could pass on nothing, since all_of holds for an empty map.
    ASSERT_FALSE(usbThreads.empty());
    std::map<ThreadId, std::optional<std::chrono::milliseconds>> bounds;
    // Polls for up to 5 seconds because fresh threads may still be starting. Each round overwrites
    // the bounds, so the failure text shows the last state seen.
    const bool sleeping = platform::dispatchUntil(
        [&] {
            for (const ThreadId thread : usbThreads) {
                bounds[thread] = sleepBound(thread);
            }
            // A thread without a bound is running and fails the test for this round; a sleeping
            // one must be bound for more than an hour.
            return std::ranges::all_of(bounds, [](const auto& bound) { return bound.second && *bound.second > 1h; });
        },
        5000);
    std::ostringstream seen;
    for (const auto& [thread, bound] : bounds) {
        seen << ' ' << thread << ':';
        if (bound) {
            seen << bound->count() << "ms";
        } else {
            seen << "running";
        }
    }
    EXPECT_TRUE(sleeping) << "threads and how long they may sleep:" << seen.str();
}

class UsbCodeDownload : public UsbFixture {
protected:
    // Brings the unit to the point where its identity has been read, so the download's own traffic
    // comes afterwards.
    void openUnit(std::uint32_t writeTimeoutMs = 2000)
    {
        ASSERT_FALSE(testbed.plug(unit, 2).empty());
        attachUsb(false, writeTimeoutMs);
        port->OpenDevice(window);
        ASSERT_TRUE(waitForJournal(5));
        ASSERT_TRUE(waitForReader());
    }

    // The program's order: announce the file, command 13, command 14.
    int program(const std::vector<std::uint8_t>& code)
    {
        // The process id keeps test processes running side by side from writing to the same file.
        const auto file = std::filesystem::temp_directory_path() / ("halvoran-usb-" + std::to_string(::getpid()));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before its name is handed to the library.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(code.data()), static_cast<std::streamsize>(code.size()));
        // These are EXPECT checks because the fatal kind cannot be used in a function that returns
        // a value. The result of command 14 is left to the caller, as one test wants it to fail.
        EXPECT_EQ(port->channel().PrepareCodeDownload(file.c_str()), 0);
        EXPECT_EQ(port->channel().DispatchDeviceMessage(13), 0);
        const int result = port->channel().DispatchDeviceMessage(14);
        std::filesystem::remove(file);
        return result;
    }

    static std::vector<std::uint8_t> pattern(std::size_t size)
    {
        std::vector<std::uint8_t> code(size);
        // The i / 256 term breaks the repetition that i * 13 alone would show every 256 bytes.
        // Blocks starting at 0, 2048 and 4096 begin with 0, 8 and 16, so swapped blocks change the
        // image.
        for (std::size_t i = 0; i < code.size(); ++i)
            code[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
        return code;
    }
};

TEST_F(UsbCodeDownload, ReachesTheUnitInOrderInBlocksOfAtMost2048)
{
    openUnit();
    const auto code = pattern(5000);
    EXPECT_EQ(program(code), 0);
    EXPECT_EQ(unit.model().announcedLength(), code.size());
    EXPECT_EQ(unit.model().image(), code);
    // 5000 bytes split into 2048 + 2048 + 904; the last block is sent short, not padded.
    EXPECT_EQ(unit.bulkWriteSizes(), (std::vector<std::size_t>{2048, 2048, 904}));
}

TEST_F(UsbCodeDownload, AUnitThatHangsFailsTheWriteOnceItsTimeOutPasses)
{
    // 100 ms keeps the wait short. The hang is switched on after opening, and affects bulk
    // transfers only, so the identity requests have gone through normally.
    openUnit(100);
    unit.hangWrites();
    EXPECT_EQ(program(pattern(3000)), -1);
    // A hanging write is held back before it gets to the model, so not even the first block may
    // show up in the image.
    EXPECT_TRUE(unit.model().image().empty());
}

// Hotplug, and the rescan that stands in where hotplug is not supported.
TEST_P(UsbFixture, ArrivalAndRemovalReachTheLibrary)
{
    attachUsb(GetParam());
    port->OpenDevice(window);
    // Opening with no unit present writes nothing to the journal, neither success nor error; the
    // port waits for an arrival.
    EXPECT_TRUE(journal.empty());

    const std::string sysfs = testbed.plug(unit, 3);
    ASSERT_FALSE(sysfs.empty());
    ASSERT_TRUE(waitForJournal(5)) << ::testing::PrintToString(journal);
    ASSERT_TRUE(waitForReader());
    EXPECT_EQ(journal, kIdentityJournal);
    // waitForJournal() is given a line count, so the identity lines must go before the single
    // removal line is awaited.
    journal.clear();

    testbed.unplug(unit, sysfs);
    ASSERT_TRUE(waitForJournal(1)) << "no removal seen";
    EXPECT_EQ(journal, Journal{"Device is removed"});
    EXPECT_EQ(port->deviceHandle(), platform::kNoDevice);
    EXPECT_FALSE(port->openFlag());

    // The unit comes back at a new address and is opened again.
    journal.clear();
    // The first unit stays pulled out for good, so a second one takes its place, at address 4
    // instead of 3. OpenDevice() is not called again: the arrival alone has to reopen the port.
    ASSERT_FALSE(testbed.plug(other, 4).empty());
    ASSERT_TRUE(waitForJournal(5)) << ::testing::PrintToString(journal);
    ASSERT_TRUE(waitForReader());
    EXPECT_EQ(journal.back(), "00");
    // Looks for the second unit's serial in the journal, which shows that the texts were read
    // afresh and not repeated from the first unit.
    EXPECT_NE(std::find(journal.begin(), journal.end(), unitsim::hexSerial(*unitsim::parseSerial("07B1104"))),
              journal.end());
}

// The parameter goes to attachUsb() as its rescan flag: false relies on hotplug events, true on
// scanning every 50 ms.
INSTANTIATE_TEST_SUITE_P(Hotplug, UsbFixture, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Rescan, UsbFixture, ::testing::Values(true));

TEST_F(UsbFixture, WithoutPermissionTheJournalSaysPortOpenErrorAndTheUserLearnsWhy)
{
    ASSERT_FALSE(testbed.plug(unit, 2).empty());
    const std::string node = testbed.nodeFile(2);
    // Takes all permissions off the node's file under the testbed's root, before the backend is
    // attached, so the first attempt to open it is refused.
    ASSERT_EQ(::chmod(node.c_str(), 0), 0);
    // A process such as one run by root can still write to the file, and the refusal under test
    // would never happen.
    if (::access(node.c_str(), W_OK) == 0)
        GTEST_SKIP() << "running with rights that ignore file permissions";
    attachUsb();

    port->OpenDevice(window);
    ASSERT_TRUE(waitForJournal(1));
    EXPECT_EQ(journal, Journal{"Port Open Error"});
    const auto said = noticesSoFar();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("70-halvoran.rules"), std::string::npos) << said[0];
    // The message has to name the path as the user knows it, without the testbed's root that
    // nodeFile() puts in front.
    EXPECT_NE(said[0].find("/dev/bus/usb/001/002"), std::string::npos) << said[0];
    // Support reads libusb's own code; a second attempt on the same unit says nothing more.
    port->OpenDevice(window);
    // The journal was not cleared, so the second attempt brings it to two lines. Waiting for that
    // ensures both attempts are over before the details are counted.
    ASSERT_TRUE(waitForJournal(2));
    const auto told = detailsSoFar();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0],
              "the USB unit at /dev/bus/usb/001/002 cannot be opened: Access denied (insufficient "
              "permissions) (libusb -3)");
}

} // namespace
