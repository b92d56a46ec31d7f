#include "bridge_fixture.h"

#include "platform/named_mutex.h"

#include <atomic>
#include <future>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace testsupport;
using Journal = std::vector<std::string>;

namespace {

TEST_F(BridgeFixture, IdentityTextsArriveInOrderAfterPortOpenOk)
{
    backend->plug("u", makeUnit(), false);
    port->OpenDevice(window);
    ASSERT_TRUE(waitForJournal(5));
    ASSERT_TRUE(waitForReader());
    EXPECT_EQ(journal, kIdentityJournal);
    // The reader let go of the machine-wide mutex when it ended.
    const auto mutex = platform::createNamedMutex(tethra::kReaderMutexName);
    EXPECT_FALSE(mutex.alreadyExisted);
    platform::closeNamedMutex(mutex.handle);
}

TEST_F(BridgeFixture, AnOpenDuringAReadStartsNoSecondRead)
{
    backend->plug("u", makeUnit(), false);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> inRead{false};
    backend->setBeforeRequest([&](int) {
        inRead = true;
        released.wait_for(std::chrono::seconds(5));
    });
    port->OpenDevice(window);
    ASSERT_TRUE(platform::dispatchUntil([&] { return inRead.load(); }, 5000));

    // The unit is plugged in again while the first read still runs.
    backend->plug("u", makeUnit());
    EXPECT_EQ(
        journal,
        (Journal{"Port Open OK", std::string(tethra::text::kHandleAlreadyOpen), "Port Open OK", "Thread running 1"}));
    release.set_value();
    ASSERT_TRUE(waitForReader());
    EXPECT_EQ(journal.size(), 8u) << "one read only: four identity texts";
}

#ifndef _WIN32
// The other process is a fork of this one.
TEST_F(BridgeFixture, AnotherProcessHoldingTheMutexBlocksTheRead)
{
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(hold[1]);
        const auto mutex = platform::createNamedMutex(tethra::kReaderMutexName);
        char c = mutex.alreadyExisted ? 'x' : 'k';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(hold[0], &c, 1); // until the parent closes its end
        ::_exit(0);
    }
    ::close(hold[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'k');

    backend->plug("u", makeUnit(), false);
    port->OpenDevice(window);
    backend->unplug("u");
    backend->plug("u", makeUnit());
    EXPECT_EQ(journal,
              (Journal{"Port Open OK", "Thread running 1", "Device is removed", "Port Open OK", "Thread running 1"}));
    EXPECT_FALSE(port->channel().readerRunning());

    // Once the other process has gone, reads run again.
    ::close(hold[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    journal.clear();
    backend->unplug("u");
    backend->plug("u", makeUnit());
    ASSERT_TRUE(waitForJournal(6));
    ASSERT_TRUE(waitForReader());
    EXPECT_EQ(journal, (Journal{"Device is removed", "Port Open OK", "21", "10", "0c410517", "00"}));
    ::close(ready[0]);
    ::close(ready[1]);
}
#endif

TEST_F(BridgeFixture, ARemovalDuringTheReadTurnsTheRestIntoFail)
{
    backend->plug("u", makeUnit(), false);
    backend->setBeforeRequest([&](int request) {
        if (request == 3) // pulled out after the first two answers
            backend->unplug("u");
    });
    port->OpenDevice(window);
    ASSERT_TRUE(waitForJournal(6));
    ASSERT_TRUE(waitForReader());
    EXPECT_EQ(journal, (Journal{"Port Open OK", "21", "10", "Device is removed", "Fail", "Fail"}));
}

TEST_F(BridgeFixture, AReaderThatCannotStartLeavesNothingHeld)
{
    backend->plug("u", makeUnit(), false);
    port->channel().setThreadStarter([](const std::function<void()>&) { return std::optional<platform::Thread>{}; });
    port->OpenDevice(window);
    EXPECT_EQ(journal, Journal{"Port Open OK"});
    EXPECT_FALSE(port->channel().readerRunning());

    // The next open reads normally: neither the mutex nor the flag was left behind.
    port->channel().setThreadStarter(platform::startThread);
    journal.clear();
    backend->unplug("u");
    backend->plug("u", makeUnit());
    ASSERT_TRUE(waitForJournal(6));
    ASSERT_TRUE(waitForReader());
    EXPECT_EQ(journal, (Journal{"Device is removed", "Port Open OK", "21", "10", "0c410517", "00"}));
}

TEST_F(BridgeFixture, UnloadWaitsForARunningReaderWhileHandlingItsTexts)
{
    backend->plug("u", makeUnit(), false);
    port->OpenDevice(window);
    // Tear the port down at once: the reader is mid-read and sends to this thread.
    port.reset();
    EXPECT_EQ(journal, Journal{"Port Open OK"}) << "the window drops texts once the port is gone";
    const auto mutex = platform::createNamedMutex(tethra::kReaderMutexName);
    EXPECT_FALSE(mutex.alreadyExisted) << "the reader has ended and let go of the mutex";
    platform::closeNamedMutex(mutex.handle);
}

// A unit that says nothing holds the reader in its first request. Unloading closes the handle
// first, so that request fails at once and the rest find no handle; the window, which reaches
// the port while it goes as the program's reaches it through the exports, still finds the channel.
TEST_F(BridgeFixture, UnloadEndsARequestInFlightAtOnceAndKeepsTheChannelUntilTheReaderEnds)
{
    backend->plug("u", makeUnit(), false);
    std::atomic<int> requests{0};
    backend->setBeforeRequest([&](int) { ++requests; });
    backend->setHangUntilClosed(std::chrono::seconds(5));
    port->OpenDevice(window);
    ASSERT_TRUE(platform::dispatchUntil([&] { return requests.load() > 0; }, 5000));

    const auto started = std::chrono::steady_clock::now();
    delete port.get(); // the pointer stays set while the port goes
    [[maybe_unused]] auto* gone = port.release();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "waited on the unit";
    EXPECT_EQ(requests, 1) << "the requests after the first found no handle";
    EXPECT_EQ(journal, (Journal{"Port Open OK", "Fail", "Fail", "Fail", "Fail"}));
}

} // namespace
