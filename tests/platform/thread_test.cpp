#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

bool waitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Marks the test's own thread. Not std::thread::id: with the runtime linked into each module,
// as the Windows build does, two modules may number the same thread differently.
thread_local bool tOnTestThread = false;

// Something the body owns, whose destructor runs a hook: it stands for the starter's code.
struct Owned {
    std::function<void()> onDestroy;
    ~Owned() { onDestroy(); }
};

TEST(Thread, FinishedOnlyOnceTheBodyIsGoneWithAllItOwns)
{
    std::promise<void> destroying, release;
    auto released = release.get_future().share();
    auto owned = std::make_shared<Owned>();
    owned->onDestroy = [&destroying, released] {
        destroying.set_value();
        released.wait_for(5s);
    };
    // The body returns only once the test let go of its share, so that the last one is the body's.
    std::promise<void> go;
    auto went = go.get_future().share();
    auto thread = platform::startThread([owned, went] { went.wait_for(5s); });
    owned.reset();
    go.set_value();
    ASSERT_TRUE(thread);

    ASSERT_EQ(destroying.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(thread->finished()) << "the body's captures are still being destroyed";
    EXPECT_FALSE(thread->cancel()) << "a body that has begun is not dropped";
    release.set_value();
    EXPECT_TRUE(waitUntil([&] { return thread->finished(); }));
    thread->join();
    EXPECT_FALSE(thread->joinable());
}

TEST(Thread, ACancelledBodyNeverRunsAndGoesOnTheCancellingThread)
{
    // Whether cancel() comes before the thread begins is up to the scheduler; either way the
    // body runs fully or not at all, and a dropped one is destroyed by its canceller.
    tOnTestThread = true;
    int cancelled = 0;
    for (int i = 0; i < 50; ++i) {
        std::atomic<bool> ran{false};
        bool destroyedOnTestThread = false;
        // The body holds the only share, so whoever destroys the body destroys it.
        std::shared_ptr<Owned> owned(new Owned{[&destroyedOnTestThread] { destroyedOnTestThread = tOnTestThread; }});
        auto thread = platform::startThread([owned = std::move(owned), &ran] { ran = true; });
        ASSERT_TRUE(thread);
        const bool dropped = thread->cancel();
        thread->join();
        EXPECT_NE(dropped, ran.load()) << i;
        if (dropped) {
            ++cancelled;
            EXPECT_TRUE(destroyedOnTestThread) << i;
        } else {
            EXPECT_FALSE(destroyedOnTestThread) << i;
        }
        EXPECT_FALSE(thread->cancel()) << "nothing left to drop";
    }
    RecordProperty("cancelled", cancelled);
}

} // namespace
