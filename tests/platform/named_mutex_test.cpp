#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

constexpr char kHolderVariable[] = "HALVORAN_TEST_MUTEX_HOLDER";

// This binary started again as another process: it creates the mutex named in the variable,
// reports on its output what it saw and holds it until it is killed. It runs before main, so
// it neither inherits this process's open mutexes, as a fork would, nor runs a test.
const bool kIsHolder = [] {
    const char* name = std::getenv(kHolderVariable);
    if (name == nullptr) {
        return false;
    }
    const NamedMutex mutex = createNamedMutex(name);
    const char saw = mutex.handle == kNoMutex ? 'F' : mutex.alreadyExisted ? 'E' : 'N';
    if (::write(STDOUT_FILENO, &saw, 1) != 1) {
        ::_exit(1);
    }
    for (;;) {
        ::pause();
    }
}();

class OtherProcess {
public:
    enum class Saw { New, Existing, Failure };

    explicit OtherProcess(const std::string& name)
    {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> environment{std::string(kHolderVariable) + "=" + name};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            environment.emplace_back(*variable);
        }
        std::vector<char*> envp;
        for (std::string& variable : environment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        char program[] = "/proc/self/exe";
        char* argv[] = {program, nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, report[1], STDOUT_FILENO);
        const bool started = ::posix_spawn(&pid_, program, &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(report[1]);
        if (!started) {
            pid_ = -1;
        }

        pollfd ready{report[0], POLLIN, 0};
        char saw = 0;
        if (started && ::poll(&ready, 1, 5000) == 1 && ::read(report[0], &saw, 1) == 1) {
            saw_ = saw == 'N' ? Saw::New : saw == 'E' ? Saw::Existing : Saw::Failure;
        }
        ::close(report[0]);
    }
    ~OtherProcess() { kill(); }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    // Empty when the process did not report in time.
    std::optional<Saw> saw() const { return saw_; }

    // SIGKILL: the mutex must go even when its holder has no chance to close it.
    void kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    std::optional<Saw> saw_;
};

using Saw = OtherProcess::Saw;

std::string uniqueName()
{
    return testing::UnitTest::GetInstance()->current_test_info()->name();
}

TEST(NamedMutex, IsSharedInTheProcessUntilItsLastHandleCloses)
{
    const std::string name = uniqueName();
    const NamedMutex first = createNamedMutex(name);
    ASSERT_NE(first.handle, kNoMutex);
    EXPECT_FALSE(first.alreadyExisted);
    const NamedMutex second = createNamedMutex(name);
    ASSERT_NE(second.handle, kNoMutex);
    EXPECT_TRUE(second.alreadyExisted);
    EXPECT_NE(second.handle, first.handle);

    EXPECT_TRUE(closeNamedMutex(first.handle));
    EXPECT_EQ(OtherProcess(name).saw(), Saw::Existing) << "the second handle still holds it";

    EXPECT_TRUE(closeNamedMutex(second.handle));
    EXPECT_EQ(OtherProcess(name).saw(), Saw::New) << "gone with the last handle";
}

TEST(NamedMutex, ClosingWhatIsNotOpenFails)
{
    const NamedMutex mutex = createNamedMutex(uniqueName());
    ASSERT_NE(mutex.handle, kNoMutex);
    EXPECT_TRUE(closeNamedMutex(mutex.handle));
    EXPECT_FALSE(closeNamedMutex(mutex.handle));
    EXPECT_FALSE(closeNamedMutex(kNoMutex));
    EXPECT_FALSE(closeNamedMutex(123456));
}

TEST(NamedMutex, AnotherProcessHoldingItMakesItExistUntilThatProcessDies)
{
    const std::string name = uniqueName();
    OtherProcess holder(name);
    ASSERT_EQ(holder.saw(), Saw::New);

    const NamedMutex seen = createNamedMutex(name);
    EXPECT_NE(seen.handle, kNoMutex);
    EXPECT_TRUE(seen.alreadyExisted);
    EXPECT_TRUE(createNamedMutex(name).alreadyExisted) << "asked again, still the other's";

    holder.kill();
    const NamedMutex after = createNamedMutex(name);
    EXPECT_FALSE(after.alreadyExisted);

    EXPECT_TRUE(closeNamedMutex(seen.handle));
    EXPECT_TRUE(closeNamedMutex(after.handle));
}

TEST(NamedMutex, NamesAndScopesKeepMutexesApart)
{
    const std::string longName(300, 'x');
    struct Case {
        const char* why;
        std::string first;
        std::string second;
        bool shared;
    } cases[] = {
        {"different names", "alpha", "beta", false},
        {"a prefix is another name", "gamma", "gamma2", false},
        {"too long for an address, differing at the end", longName + "1", longName + "2", false},
        {"too long for an address, the same", longName, longName, true},
    };
    for (const Case& c : cases) {
        const NamedMutex first = createNamedMutex(c.first);
        const NamedMutex second = createNamedMutex(c.second);
        ASSERT_NE(first.handle, kNoMutex) << c.why;
        ASSERT_NE(second.handle, kNoMutex) << c.why;
        EXPECT_FALSE(first.alreadyExisted) << c.why;
        EXPECT_EQ(second.alreadyExisted, c.shared) << c.why;
        closeNamedMutex(first.handle);
        closeNamedMutex(second.handle);
    }
}

TEST(NamedMutex, TheScopeKeepsSideBySideRunsApart)
{
    const char* scope = std::getenv("HALVORAN_MUTEX_SCOPE");
    const std::string ownScope = scope ? scope : "";
    const std::string name = uniqueName();

    const NamedMutex ours = createNamedMutex(name);
    ::setenv("HALVORAN_MUTEX_SCOPE", (ownScope + "other-run-").c_str(), 1);
    const NamedMutex theirs = createNamedMutex(name);
    ::setenv("HALVORAN_MUTEX_SCOPE", ownScope.c_str(), 1);

    EXPECT_FALSE(ours.alreadyExisted);
    EXPECT_FALSE(theirs.alreadyExisted);
    closeNamedMutex(ours.handle);
    closeNamedMutex(theirs.handle);
}

} // namespace
