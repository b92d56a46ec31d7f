/*
 * Exercises a message layer in which a send runs the window's procedure on the thread that owns
 * the window. On that thread it is a direct call; from another thread the send is queued, the wake
 * hook runs, and the sender blocks until the owner dispatches. If the window or its thread goes
 * first, the sender gets zero. The tests mostly own their windows on the main thread, send from
 * helpers started with onThread and collect answers through getWithin, so that a deadlock ends the
 * run.
 */
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// The same five seconds twice, as a duration for futures and as a millisecond count for the
// layer's own waits; the two change together.
constexpr auto kBound = 5s;
constexpr std::uint32_t kBoundMs = 5000;

// A deadlocked thread can be neither joined nor abandoned, so a wait that runs out ends the
// whole binary at once instead of hanging until the runner's time-out.
template <class T>
T getWithin(std::future<T>& result)
{
    if (result.wait_for(kBound) != std::future_status::ready) {
        std::fprintf(stderr, "a send or a thread did not finish within the bound\n");
        std::abort();
    }
    // get() empties the future, so each one can be collected once; an exception from the thread
    // comes out here.
    return result.get();
}

// Without launch::async the call could be deferred until get(), and a send meant to come from
// another thread would run on the owner's. The returned future must be kept: destroying it waits
// for the thread, which may itself be waiting for a dispatch.
template <class F>
auto onThread(F function)
{
    return std::async(std::launch::async, std::move(function));
}

// Ties a window to a scope. It cannot be copied, since two owners would each destroy the same
// handle.
class ScopedWindow {
public:
    explicit ScopedWindow(WindowProcedure procedure) : handle_(createWindow(std::move(procedure))) {}
    ~ScopedWindow() { destroyWindow(handle_); }
    ScopedWindow(const ScopedWindow&) = delete;
    ScopedWindow& operator=(const ScopedWindow&) = delete;
    WindowHandle get() const { return handle_; }

private:
    WindowHandle handle_;
};

MessageResult returnsZero(WindowHandle, std::uint32_t, WParam, LParam)
{
    return 0;
}

// Every test runs on the main thread, which keeps its hook and queue from one test to the next.
class MessagesTest : public testing::Test {
protected:
    void TearDown() override
    {
        // A hook captures locals of the test that set it, so it is dropped before anything can
        // call it again. Handling the leftovers then lets the next test count its pending sends
        // from zero.
        setWakeHook({});
        dispatchPending();
    }
};

TEST_F(MessagesTest, OnTheOwnerThreadTheProcedureIsCalledDirectly)
{
    const auto owner = std::this_thread::get_id();
    std::thread::id ranOn;
    ScopedWindow window([&](WindowHandle, std::uint32_t message, WParam wParam, LParam lParam) {
        ranOn = std::this_thread::get_id();
        return static_cast<MessageResult>(message + wParam) + lParam;
    });

    // No dispatch is needed here: the answer is 0x400 + 20 - 3, which shows that message and both
    // parameters arrive, a negative one included.
    EXPECT_EQ(sendMessage(window.get(), 0x400, 20, -3), 0x400 + 17);
    EXPECT_EQ(ranOn, owner);
}

TEST_F(MessagesTest, HandlesAreNonzeroDistinctAndEndWithTheirWindow)
{
    ScopedWindow a(returnsZero);
    ScopedWindow b(returnsZero);
    // A bare handle, because this test destroys the window itself and then checks that a second
    // destroy fails and a send answers zero at once.
    const WindowHandle c = createWindow(returnsZero);

    EXPECT_NE(a.get(), 0u);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(b.get(), c);
    EXPECT_TRUE(isWindow(c));
    EXPECT_TRUE(destroyWindow(c));
    EXPECT_FALSE(isWindow(c));
    EXPECT_FALSE(destroyWindow(c));
    EXPECT_EQ(sendMessage(c, 1, 0, 0), 0);
    EXPECT_FALSE(isWindow(0));
}

TEST_F(MessagesTest, SendFromAnotherThreadWaitsUntilTheOwnerDispatches)
{
    const auto owner = std::this_thread::get_id();
    std::thread::id ranOn;
    ScopedWindow window([&](WindowHandle, std::uint32_t, WParam wParam, LParam lParam) {
        ranOn = std::this_thread::get_id();
        return static_cast<MessageResult>(wParam) + lParam;
    });
    // The hook counts on the sending thread. `wokenFrom` can be a plain variable because it is
    // read only after getWithin has seen that thread's call finish.
    std::atomic<int> wakes{0};
    std::thread::id wokenFrom;
    setWakeHook([&] {
        wokenFrom = std::this_thread::get_id();
        ++wakes;
    });

    auto sent = onThread([&] { return sendMessage(window.get(), 0x401, 40, 2); });
    // This only waits until a send is queued and does not handle it, so the next line can find the
    // sender still blocked.
    ASSERT_TRUE(waitForPending(kBoundMs));
    EXPECT_EQ(sent.wait_for(0s), std::future_status::timeout) << "returned before it was handled";
    EXPECT_EQ(dispatchPending(), 1u);

    EXPECT_EQ(getWithin(sent), 42);
    EXPECT_EQ(ranOn, owner);
    EXPECT_EQ(wakes, 1);
    EXPECT_NE(wokenFrom, owner) << "the hook runs on the sending thread";
}

TEST_F(MessagesTest, SubclassHandlesItsMessageAndPassesTheRestOn)
{
    ScopedWindow window(
        [](WindowHandle, std::uint32_t message, WParam, LParam) { return static_cast<MessageResult>(message); });
    // Declared before the call that fills it, because the new procedure captures it by reference
    // and reads it when a message comes. Message 7 is answered with 70 on the spot, while 8 goes
    // on to the first procedure, which returns 8.
    WindowProcedure previous;
    previous = setWindowProcedure(
        window.get(), [&previous](WindowHandle w, std::uint32_t message, WParam wParam, LParam lParam) {
            return message == 7 ? 70 : callWindowProcedure(previous, w, message, wParam, lParam);
        });
    ASSERT_TRUE(previous);

    EXPECT_EQ(sendMessage(window.get(), 7, 0, 0), 70);
    EXPECT_EQ(sendMessage(window.get(), 8, 0, 0), 8);

    // Putting the first procedure back returns the subclass, which can still be called by value
    // though no window uses it.
    const WindowProcedure subclass = setWindowProcedure(window.get(), previous);
    EXPECT_EQ(sendMessage(window.get(), 7, 0, 0), 7) << "the original is back";
    EXPECT_EQ(callWindowProcedure(subclass, window.get(), 7, 0, 0), 70);
    EXPECT_FALSE(setWindowProcedure(0, returnsZero)) << "no window, nothing replaced";
}

TEST_F(MessagesTest, QueuedSendReachesTheProcedureInstalledWhenItIsHandled)
{
    ScopedWindow window([](WindowHandle, std::uint32_t, WParam, LParam) { return 1; });

    auto sent = onThread([&] { return sendMessage(window.get(), 1, 0, 0); });
    // The send is already queued when the procedure is replaced; the answer 2 shows that the
    // procedure is looked up at dispatch and not when sending.
    ASSERT_TRUE(waitForPending(kBoundMs));
    setWindowProcedure(window.get(), [](WindowHandle, std::uint32_t, WParam, LParam) { return 2; });
    dispatchPending();

    EXPECT_EQ(getWithin(sent), 2);
}

TEST_F(MessagesTest, ProcedureMayReenterWhileHandlingASendFromAnotherThread)
{
    // Sends to itself, then destroys its own window: both need the layer unlocked during calls.
    const WindowHandle window =
        createWindow([](WindowHandle self, std::uint32_t message, WParam, LParam) -> MessageResult {
            if (message == 2) {
                return 10;
            }
            // This send comes from the owner thread and so calls the procedure again directly.
            // Message 2 gives 10, the window is destroyed, and the outer call still returns 10 + 1
            // = 11 to the other thread.
            const MessageResult inner = sendMessage(self, 2, 0, 0);
            destroyWindow(self);
            return inner + 1;
        });

    auto sent = onThread([&] { return sendMessage(window, 1, 0, 0); });
    EXPECT_TRUE(dispatchUntil([&] { return sent.wait_for(0s) == std::future_status::ready; }, kBoundMs));

    EXPECT_EQ(getWithin(sent), 11);
    EXPECT_FALSE(isWindow(window));
}

TEST_F(MessagesTest, DestroyingTheWindowReleasesItsBlockedSenderWithZero)
{
    // Together with the answer 0 instead of 99, this shows that the sender was released by the
    // destruction and not by the procedure.
    bool called = false;
    const WindowHandle window = createWindow([&](WindowHandle, std::uint32_t, WParam, LParam) {
        called = true;
        return 99;
    });

    auto sent = onThread([&] { return sendMessage(window, 1, 0, 0); });
    ASSERT_TRUE(waitForPending(kBoundMs));
    EXPECT_TRUE(destroyWindow(window));

    EXPECT_EQ(getWithin(sent), 0);
    EXPECT_EQ(dispatchPending(), 0u);
    EXPECT_FALSE(called);
}

TEST_F(MessagesTest, ThreadExitDestroysItsWindowsAndReleasesTheirSenders)
{
    std::atomic<bool> called{false};
    std::promise<std::pair<WindowHandle, WindowHandle>> created;
    std::thread owner([&] {
        const auto procedure = [&](WindowHandle, std::uint32_t, WParam, LParam) {
            called = true;
            return 99;
        };
        // One window gets a blocked sender and the other stays idle, so the end of the thread is
        // checked for both.
        created.set_value({createWindow(procedure), createWindow(procedure)});
        // Leaves with the send still queued and never handled.
        EXPECT_TRUE(waitForPending(kBoundMs));
    });
    auto windows = created.get_future();
    const auto [first, second] = getWithin(windows);

    auto sent = onThread([&] { return sendMessage(first, 1, 0, 0); });
    EXPECT_EQ(getWithin(sent), 0);
    // The sender may be released while the thread is still destroying its windows; only after the
    // join are both sure to be gone.
    owner.join();

    EXPECT_FALSE(isWindow(first));
    EXPECT_FALSE(isWindow(second));
    EXPECT_EQ(sendMessage(second, 1, 0, 0), 0);
    EXPECT_FALSE(called);
}

TEST_F(MessagesTest, ThrowingProcedureStillReleasesItsSender)
{
    ScopedWindow window([](WindowHandle, std::uint32_t, WParam, LParam) -> MessageResult {
        throw std::runtime_error("procedure failed");
    });

    auto sent = onThread([&] { return sendMessage(window.get(), 1, 0, 0); });
    ASSERT_TRUE(waitForPending(kBoundMs));
    // The exception leaves through dispatchPending on the owner thread, while the sender gets zero
    // instead of waiting for an answer that cannot come.
    EXPECT_THROW(dispatchPending(), std::runtime_error);
    EXPECT_EQ(getWithin(sent), 0);
}

TEST_F(MessagesTest, EachSenderGetsItsOwnAnswersAndIsHandledInItsOrder)
{
    constexpr int kSenders = 4;
    constexpr int kSendsEach = 200;
    std::vector<std::vector<WParam>> seen(kSenders); // touched only on this thread
    ScopedWindow window([&](WindowHandle, std::uint32_t, WParam wParam, LParam sender) {
        seen[static_cast<std::size_t>(sender)].push_back(wParam);
        // The answer names its sender and its number: send 17 of sender 3 gives 3,000,017, so an
        // answer handed to the wrong thread is counted as wrong.
        return sender * 1'000'000 + static_cast<MessageResult>(wParam);
    });

    std::atomic<int> finished{0};
    std::vector<std::future<int>> senders;
    for (int s = 0; s < kSenders; ++s) {
        // `s` is copied because the loop changes it while the thread runs; the other captures
        // outlive the threads.
        senders.push_back(onThread([&, s] {
            int wrong = 0;
            for (int i = 0; i < kSendsEach; ++i) {
                const auto answer = sendMessage(window.get(), 1, static_cast<WParam>(i), s);
                wrong += answer != s * 1'000'000 + i;
            }
            ++finished;
            return wrong;
        }));
    }
    EXPECT_TRUE(dispatchUntil([&] { return finished == kSenders; }, 4 * kBoundMs));

    std::vector<WParam> inOrder(kSendsEach);
    for (int i = 0; i < kSendsEach; ++i) {
        inOrder[static_cast<std::size_t>(i)] = static_cast<WParam>(i);
    }
    // Sends of different threads may interleave freely; only the order within each sender is
    // fixed.
    for (int s = 0; s < kSenders; ++s) {
        EXPECT_EQ(getWithin(senders[static_cast<std::size_t>(s)]), 0) << "sender " << s;
        EXPECT_EQ(seen[static_cast<std::size_t>(s)], inOrder) << "sender " << s;
    }
}

TEST_F(MessagesTest, TwoOwnersSendingToEachOtherDoNotDeadlock)
{
    // Each answers a ping by sending a pong back to the pinging thread's window, so every
    // round nests a send inside a send while the other thread is blocked in its own.
    constexpr std::uint32_t kPing = 1;
    constexpr std::uint32_t kPong = 2;
    constexpr int kRounds = 200;
    std::atomic<WindowHandle> windows[2] = {0, 0};
    // Futures rather than a std::latch: the latch of the MinGW library can miss its wake-up.
    std::promise<void> created[2];
    const std::shared_future<void> ready[2] = {created[0].get_future().share(), created[1].get_future().share()};
    std::atomic<int> finished{0};

    // One side of the exchange. A ping makes the other thread send a pong back here while this
    // thread is blocked in its own send. The pong has to be served inside that wait, returns 5,
    // and the ping returns 5 + 1 = 6.
    const auto run = [&](int self) {
        const int other = 1 - self;
        windows[self] = createWindow([&, other](WindowHandle, std::uint32_t message, WParam, LParam) {
            return message == kPong ? MessageResult{5} : sendMessage(windows[other], kPong, 0, 0) + 1;
        });
        // Announced only once the handle is stored, and each side waits for the other's, so no
        // ping goes to a handle that is still zero.
        created[self].set_value();
        ready[other].wait();
        int wrong = 0;
        for (int i = 0; i < kRounds; ++i) {
            wrong += sendMessage(windows[other], kPing, 0, 0) != 6;
        }
        // Returning now would end the thread and its window, and the other side's remaining pings
        // would answer 0 instead of 6.
        ++finished;
        // Keeps serving the other thread until it is through too.
        dispatchUntil([&] { return finished == 2; }, kBoundMs);
        return wrong;
    };
    auto a = onThread([&] { return run(0); });
    auto b = onThread([&] { return run(1); });

    EXPECT_EQ(getWithin(a), 0);
    EXPECT_EQ(getWithin(b), 0);
}

TEST_F(MessagesTest, DispatchUntilServesSendsWhileWaitingForAHelper)
{
    std::vector<WParam> handled;
    ScopedWindow window([&](WindowHandle, std::uint32_t, WParam wParam, LParam) {
        handled.push_back(wParam);
        return 0;
    });
    std::atomic<bool> helperDone{false};
    // The helper finishes only after its sends were handled, and says so without waking us.
    auto helper = onThread([&] {
        sendMessage(window.get(), 1, 1, 0);
        sendMessage(window.get(), 1, 2, 0);
        // Set after the last answer has come back, with no send to follow, so dispatchUntil has to
        // look at its condition again without being woken.
        helperDone = true;
        return true;
    });

    EXPECT_TRUE(dispatchUntil([&] { return helperDone.load(); }, kBoundMs));
    EXPECT_TRUE(getWithin(helper));
    EXPECT_EQ(handled, (std::vector<WParam>{1, 2}));
}

TEST_F(MessagesTest, WaitsGiveUpAtTheirTimeout)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(dispatchUntil([] { return false; }, 30));
    // Only the lower limit is checked, as a busy machine may return later than asked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_FALSE(waitForPending(10));
}

} // namespace
