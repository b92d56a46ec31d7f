/*
 * Checks that asking a system bus which accepts connections but stays silent ends within a bound,
 * leaves the block not held and reports one sentence about it. The fixture listens on a socket in
 * a fresh temporary folder, points DBUS_SYSTEM_BUS_ADDRESS at it and gathers the reported
 * sentences. The test asks on a second thread so that its own wait can run out.
 */
#include "platform/details.h"
#include "platform/inhibit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A system bus that takes the connection and never says a word, as a hung bus does.
class MuteBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("halvoran-mute-bus-" + std::to_string(std::random_device()()));
        fs::create_directories(folder_);
        const std::string path = (folder_ / "bus").string();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // The kernel completes a connection into the backlog without an accept call, so the client
        // gets through and then waits for bytes that do not come.
        ASSERT_EQ(::listen(listener_, 4), 0);
        const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        before_ = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
        platform::setDetailSink([this](const std::string& sentence) {
            // The sentence may arrive on the asking thread while the test reads the list on its
            // own, so both take the mutex.
            const std::lock_guard lock(mutex_);
            details_.push_back(sentence);
        });
    }

    void TearDown() override
    {
        // The sink captures this fixture, so it goes before the members it writes to.
        platform::setDetailSink(nullptr);
        if (before_) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", before_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
        fs::remove_all(folder_);
    }

    fs::path folder_;
    int listener_ = -1;
    std::optional<std::string> before_;
    std::mutex mutex_;
    std::vector<std::string> details_;
};

// The block is asked for on the window's thread: a mute bus must cost its few seconds, not the
// bus library's own minute and a half.
TEST_F(MuteBus, AMuteBusCostsTheBoundAndTheUpdateGoesOn)
{
    auto asked = std::async(std::launch::async, [] { return platform::inhibitSleepAndShutdown("programming").held(); });
    // Well above a bound of a few seconds, so a slow machine passes, yet below the library's
    // ninety, so a lost bound fails.
    ASSERT_EQ(asked.wait_for(30s), std::future_status::ready) << "the question to a mute bus was not given up";
    EXPECT_FALSE(asked.get());
    const std::lock_guard lock(mutex_);
    ASSERT_EQ(details_.size(), 1u);
    EXPECT_NE(details_[0].find("not held off"), std::string::npos) << details_[0];
    EXPECT_NE(details_[0].find("the update goes on"), std::string::npos) << details_[0];
}

} // namespace
