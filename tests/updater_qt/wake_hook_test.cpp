// A send from another thread (the library's reader) to the form's platform window is handled
// on the user-interface thread while a Qt event loop runs there: the main loop, or a modal box
// the program waits on.

#include "qt_front.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace updater::qtui {
namespace {

constexpr std::uint32_t kLibraryText = 2025;

class WakeHook : public ::testing::Test {
protected:
    WakeHook()
    {
        platform::setWindowProcedure(front.window().handle(),
                                     [this](platform::WindowHandle, std::uint32_t message, platform::WParam,
                                            platform::LParam) -> platform::MessageResult {
                                         handledOn = std::this_thread::get_id();
                                         if (message == kLibraryText) {
                                             ++handled;
                                             if (onHandled) {
                                                 onHandled();
                                             }
                                         }
                                         return 42;
                                     });
    }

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
        sender = std::thread([this] { result = platform::sendMessage(front.window().handle(), kLibraryText, 0, 0); });
    }

    QtFront front;
    std::thread sender;
    std::atomic<platform::MessageResult> result{0};
    std::thread::id handledOn;
    int handled = 0;
    std::function<void()> onHandled;
};

TEST_F(WakeHook, SendIsHandledWhileTheEventLoopRuns)
{
    QEventLoop loop;
    onHandled = [&] { loop.quit(); };
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    sendFromAnotherThread();
    loop.exec();
    stopSending();

    EXPECT_EQ(handled, 1);
    EXPECT_EQ(handledOn, std::this_thread::get_id());
    EXPECT_EQ(result.load(), 42);
}

TEST_F(WakeHook, SendIsHandledWhileAMessageBoxWaits)
{
    qunsetenv("HALVORAN_MESSAGE_TIMEOUT");
    onHandled = [] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
        }
    };
    // Bounds the test: closes the box if the send never arrives.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
        }
    });
    guard.start(5000);
    QTimer::singleShot(0, [this] { sendFromAnotherThread(); });

    front.boxes().show("Halvoran Updater", "waiting", MessageIcon::None);
    stopSending();

    EXPECT_EQ(handled, 1);
    EXPECT_EQ(handledOn, std::this_thread::get_id());
    EXPECT_EQ(result.load(), 42);
}

} // namespace
} // namespace updater::qtui
