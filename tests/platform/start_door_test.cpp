/*
 * Tests the start door, a socket file that is opened, knocked on and closed. The fixture points
 * the environment at a folder named after the process id, works out where the door should appear
 * and gathers the detail sentences. The tests open doors with a Knocks listener and compare what
 * was heard, what lies at the path and what the details say. Mutexes guard the count and the
 * sentences, which callbacks write and the test's thread reads.
 */
#include "platform/details.h"
#include "platform/start_door.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts the knocks the door's thread hears.
class Knocks {
public:
    // The function holds a bare pointer to this object, so Knocks must outlive the door. The tests
    // declare it first: locals are destroyed in reverse order, so the door goes before it.
    std::function<void()> listener()
    {
        return [this] {
            const std::lock_guard lock(mutex_);
            ++heard_;
            changed_.notify_all();
        };
    }
    // True as soon as the count is reached, at once if it already was, and false after ten
    // seconds. More knocks than asked for pass too, so a test that needs an exact number also
    // checks count().
    bool awaitCount(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return heard_ >= count; });
    }
    int count()
    {
        const std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int heard_ = 0;
};

class StartDoorTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("halvoran-door-test-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        useRuntimeFolder(folder_ / "run");
        platform::setDetailSink([this](const std::string& sentence) {
            const std::lock_guard lock(detailsMutex_);
            details_.push_back(sentence);
        });
    }
    void TearDown() override
    {
        platform::setDetailSink(nullptr);
        fs::remove_all(folder_);
    }

    void useRuntimeFolder(const fs::path& runtime)
    {
        fs::create_directories(runtime);
        // Walks from the runtime folder up to folder_ itself, setting mode 0700 whatever the umask
        // gave: for folder_/run that is run, then folder_. The path must lie inside folder_, or
        // the walk would never meet its end.
        for (fs::path part = runtime; part != folder_.parent_path(); part = part.parent_path())
            fs::permissions(part, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (runtime / "cache").c_str(), 1);
        door_ = runtime / "halvoran" / "updater.door";
    }
    std::vector<std::string> details()
    {
        const std::lock_guard lock(detailsMutex_);
        return details_;
    }

    fs::path folder_;
    fs::path door_;
    std::mutex detailsMutex_;
    std::vector<std::string> details_;
};

TEST_F(StartDoorTest, AKnockIsHeardUntilTheDoorCloses)
{
    EXPECT_FALSE(platform::knockOnStartDoor()) << "no door yet";
    Knocks knocks;
    platform::StartDoor door = platform::openStartDoor(knocks.listener());
    ASSERT_TRUE(door.open()) << (details().empty() ? "" : details().front());
    EXPECT_TRUE(fs::is_socket(door_));

    EXPECT_TRUE(platform::knockOnStartDoor());
    EXPECT_TRUE(platform::knockOnStartDoor());
    EXPECT_TRUE(knocks.awaitCount(2));

    door.close();
    EXPECT_FALSE(fs::exists(door_)) << "the door is taken away";
    EXPECT_FALSE(platform::knockOnStartDoor());
    // awaitCount would also have passed on three, so this rules out a knock counted twice.
    EXPECT_EQ(knocks.count(), 2);
}

// Another door while one is open stays closed and leaves the open one as it was, unknocked.
TEST_F(StartDoorTest, ASecondDoorStaysClosed)
{
    Knocks first;
    Knocks second;
    const platform::StartDoor door = platform::openStartDoor(first.listener());
    ASSERT_TRUE(door.open());
    {
        const platform::StartDoor other = platform::openStartDoor(second.listener());
        EXPECT_FALSE(other.open());
        ASSERT_EQ(details().size(), 1u);
        EXPECT_NE(details()[0].find("another copy"), std::string::npos) << details()[0];
    }
    EXPECT_TRUE(fs::is_socket(door_)) << "the closed one takes nothing away";
    EXPECT_TRUE(platform::knockOnStartDoor());
    EXPECT_TRUE(first.awaitCount(1));
    EXPECT_EQ(first.count(), 1) << "opening the second knocked";
    EXPECT_EQ(second.count(), 0);
}

// A copy that crashed left its socket file: nobody listens there, and the next door replaces it.
TEST_F(StartDoorTest, AStaleDoorIsReplaced)
{
    fs::create_directories(door_.parent_path());
    fs::permissions(door_.parent_path(), fs::perms::owner_all);
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        door_.string().copy(address.sun_path, sizeof address.sun_path - 1);
        // Binding creates the file, and closing the descriptor does not remove it. Without
        // listen() in between, a connection there is refused, as after a crash.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(fs::is_socket(door_));
    EXPECT_FALSE(platform::knockOnStartDoor()) << "nobody listens at a stale door";

    Knocks knocks;
    const platform::StartDoor door = platform::openStartDoor(knocks.listener());
    ASSERT_TRUE(door.open()) << (details().empty() ? "" : details().front());
    EXPECT_TRUE(platform::knockOnStartDoor());
    EXPECT_TRUE(knocks.awaitCount(1));
}

// Where no door can open, a detail says why and nothing is knocked on.
TEST_F(StartDoorTest, NoDoorWhereItCannotBe)
{
    // The long path adds two names of 60 characters and their separators, 122 in all, to the temp
    // folder's own, past the 108 bytes Linux gives a socket address. Either name alone is short
    // enough for the file system, so the folders can still be made.
    const struct {
        const char* reason;
        bool longPath;
        bool fileInTheWay;
        const char* detail;
    } cases[] = {
        {"a path too long for a socket", true, false, "too long"},
        {"a file that is no socket in the way", false, true, "in the way"},
    };
    for (const auto& c : cases) {
        details_.clear();
        if (c.longPath)
            useRuntimeFolder(folder_ / std::string(60, 'r') / std::string(60, 'u'));
        else
            useRuntimeFolder(folder_ / "run");
        if (c.fileInTheWay) {
            fs::create_directories(door_.parent_path());
            fs::permissions(door_.parent_path(), fs::perms::owner_all);
            // The temporary stream closes at the end of the statement, so the file is complete
            // before the door is tried.
            std::ofstream(door_) << "not a door\n";
        }
        Knocks knocks;
        const platform::StartDoor door = platform::openStartDoor(knocks.listener());
        EXPECT_FALSE(door.open()) << c.reason;
        ASSERT_EQ(details().size(), 1u) << c.reason;
        EXPECT_NE(details()[0].find(c.detail), std::string::npos) << c.reason << ": " << details()[0];
        EXPECT_FALSE(platform::knockOnStartDoor()) << c.reason;
        if (c.fileInTheWay) {
            EXPECT_TRUE(fs::is_regular_file(door_)) << "what was there stays";
        }
    }
}

} // namespace
