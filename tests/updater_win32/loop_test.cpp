// The loops of the user-interface thread: a timer fires its handler while a wait runs, and a
// send from another thread (the library's reader) to the form's platform window is handled on
// this thread, whichever loop runs: a wait, the modal chooser, a message box.

#include "pump_until.h"
#include "recording_events.h"
#include "win32_front.h"

#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace updater::win32 {
namespace {

// Goes through one timer's states in turn: never enabled, running, stopped, and enabled with an
// interval of 0. The silent waits last 100 ms, five times the 20 ms interval, so a timer that
// should be quiet has had time to give itself away.
TEST(Timers, FireTheirHandlerWhileAWaitRunsAndStopWhenDisabled)
{
    EventPumpControl pump;
    TimerControl timer(5000);
    int ticks = 0;
    timer.setHandler([&] { ++ticks; });
    // Replaces the 5000 from the constructor; without it the pump below would be too short to show
    // that the timer is really off.
    timer.setInterval(20);
    pump.pumpFor(100);
    EXPECT_EQ(ticks, 0) << "disabled as designed";

    timer.setEnabled(true);
    EXPECT_TRUE(pumpUntil(pump, [&] { return ticks >= 2; }));
    timer.setEnabled(false);
    // Taken after the timer is disabled: a tick left in the queue and still delivered would show
    // as a difference.
    const int stopped = ticks;
    pump.pumpFor(100);
    EXPECT_EQ(ticks, stopped);

    timer.setInterval(0);
    timer.setEnabled(true);
    pump.pumpFor(100);
    EXPECT_EQ(ticks, stopped) << "an interval of 0 stays silent";
}

// Each tick waits 60 ms, six intervals of 10 ms, in a loop that also serves timers. If a tick came
// through during that wait, depth would reach 2 and deepest would keep it, even though depth
// itself goes back to 0.
TEST(Timers, AHandlerThatWaitsIsNotStartedAgainInsideItself)
{
    EventPumpControl pump;
    TimerControl timer(10);
    int depth = 0;
    int deepest = 0;
    int ticks = 0;
    timer.setHandler([&] {
        ++ticks;
        deepest = std::max(deepest, ++depth);
        pump.pumpFor(60);
        --depth;
    });
    timer.setEnabled(true);
    EXPECT_TRUE(pumpUntil(pump, [&] { return ticks >= 2; }));
    timer.setEnabled(false);
    EXPECT_EQ(deepest, 1);
}

// No handler runs and nothing is pumped: building the form on the front's controls is enough to
// set the intervals.
TEST(Timers, TheFormGivesTheFrontsTimersTheirDesignedIntervalsAndTheyStartDisabled)
{
    Win32Front front;
    FrmMain form(front.controls());
    EXPECT_EQ(front.tmrGo().interval(), 5000u);
    EXPECT_EQ(front.tmrDots().interval(), 1456u);
    EXPECT_EQ(front.tmrSysTrayAnim().interval(), 700u);
    for (TimerControl* timer : {&front.tmrGo(), &front.tmrDots(), &front.tmrSysTrayAnim()}) {
        EXPECT_FALSE(timer->enabled());
    }
}

constexpr std::uint32_t kLibraryText = 2025;

// A second thread sends one message and blocks until it is answered, while the test's thread runs
// the loop under test. The count and the thread id are written and read on the test's thread, so
// they are plain members; the result is written by the sender.
class WakeHook : public ::testing::Test {
protected:
    WakeHook()
    {
        platform::setWindowProcedure(front.window().handle(),
                                     [this](platform::WindowHandle, std::uint32_t message, platform::WParam,
                                            platform::LParam) -> platform::MessageResult {
                                         // Other messages that reach the window are answered but
                                         // not counted, so handled stays exact.
                                         if (message == kLibraryText) {
                                             handledOn = std::this_thread::get_id();
                                             ++handled;
                                             // Runs inside the send, before the sender has its
                                             // answer; the modal tests use it to end the loop they
                                             // wait in.
                                             if (onHandled) {
                                                 onHandled();
                                             }
                                         }
                                         return 42;
                                     });
    }

    // A std::thread destroyed while still joinable ends the program, so the sender is joined here
    // even when a test stops early. After a test that called stopSending itself, joinable() is
    // false and there is no second join.
    ~WakeHook() override { stopSending(); }

    // Destroying the window releases a sender that was never served, so that a failing test
    // ends instead of hanging.
    void stopSending()
    {
        platform::destroyWindow(front.window().handle());
        if (sender.joinable()) {
            sender.join();
        }
    }

    void sendFromAnotherThread()
    {
        sender = std::thread([this] { result = platform::sendMessage(front.window().handle(), kLibraryText, 7, 0); });
    }

    Win32Front front;
    std::thread sender;
    std::atomic<platform::MessageResult> result{0};
    std::thread::id handledOn;
    int handled = 0;
    std::function<void()> onHandled;
};

TEST_F(WakeHook, SendIsHandledWhileAWaitRuns)
{
    sendFromAnotherThread();
    // Its answer is not looked at: if the wait runs out, the count below fails the test.
    pumpUntil(front.events(), [&] { return handled > 0; });
    // Joins the sender, so result is final before it is compared.
    stopSending();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(handledOn, std::this_thread::get_id());
    EXPECT_EQ(result.load(), 42);
}

TEST_F(WakeHook, SendIsHandledWhileTheModalChooserWaits)
{
    onHandled = [this] { front.chooser().close(); };
    // Bounds the test: closes the chooser if the send never arrives.
    TimerControl guard(5000);
    // Set up before showModal, which holds this thread until the chooser closes. If the guard has
    // to close it, handled is still 0 and the test fails instead of hanging.
    guard.setHandler([this] { front.chooser().close(); });
    guard.setEnabled(true);
    sendFromAnotherThread();
    front.chooser().showModal();
    stopSending();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(handledOn, std::this_thread::get_id());
    EXPECT_EQ(result.load(), 42);
}

TEST_F(WakeHook, SendIsHandledWhileAMessageBoxWaits)
{
    // Bounds the test: the box closes itself if the send never arrives.
    _putenv_s("HALVORAN_MESSAGE_TIMEOUT", "5");
    onHandled = [] {
        // Looks only at this thread's windows for the class of standard dialogs. OK is posted, so
        // the box closes in its own loop once the send has been answered.
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND window, LPARAM) -> BOOL {
                // A longer class name is cut to fit and cannot be mistaken for the six characters
                // looked for.
                char name[16] = {};
                GetClassNameA(window, name, sizeof name);
                if (lstrcmpA(name, "#32770") == 0) {
                    PostMessageW(window, WM_COMMAND, IDOK, 0);
                }
                return TRUE;
            },
            0);
    };
    sendFromAnotherThread();
    front.boxes().show("Halvoran Updater", "waiting", MessageIcon::None);
    // An empty value removes the variable, so boxes in later tests do not close by themselves.
    _putenv_s("HALVORAN_MESSAGE_TIMEOUT", "");
    stopSending();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(handledOn, std::this_thread::get_id());
    EXPECT_EQ(result.load(), 42);
}

} // namespace
} // namespace updater::win32
