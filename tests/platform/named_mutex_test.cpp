/*
 * Tests a mutex known by name across processes: creating it tells whether it already existed, and
 * it goes with its last handle or with the death of its holder. To look from outside, the binary
 * starts itself again with a variable set; that copy takes the name before main, reports one
 * letter through a pipe and sleeps until it is killed. OtherProcess wraps such a copy, and
 * AnotherUser does the same with a forked process under another user id. Both follow the
 * environment variables in force when they start, so the tests set these first.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Its presence alone turns the program into a holder, so it is put only into the environment of
// the started copy and never set in this process.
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
    // One letter for the outcome: F for no handle, E for a name already held, N for a new one. The
    // OtherProcess constructor reads the same letters.
    const char saw = mutex.handle == kNoMutex ? 'F' : mutex.alreadyExisted ? 'E' : 'N';
    if (::write(STDOUT_FILENO, &saw, 1) != 1) {
        ::_exit(1);
    }
    for (;;) {
        ::pause();
    }
}();

// A second process holding a name. The object kills it when it goes, so a temporary in a check
// holds the name only until that statement ends.
class OtherProcess {
public:
    enum class Saw {
        New,
        Existing,
        Failure
    };

    explicit OtherProcess(const std::string& name)
    {
        int report[2];
        // Both ends close on exec. The copy that dup2 puts on the child's standard output does
        // not, so that is the one end the child keeps.
        if (::pipe2(report, O_CLOEXEC) != 0) {
            return;
        }
        // The rest of this process's environment follows, so the child sees the same runtime
        // folder, cache and scope and looks for the lock in the same place.
        std::vector<std::string> environment{std::string(kHolderVariable) + "=" + name};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            environment.emplace_back(*variable);
        }
        // Filled only when `environment` is complete: a string added later could move the others
        // and leave these pointers dangling.
        std::vector<char*> envp;
        for (std::string& variable : environment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        // The link leads to the running binary itself, wherever it was started from.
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

        // Waits at most five seconds. This process has closed its writing end, so a child that
        // dies early gives end of file: read returns 0 and `saw_` stays empty.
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
        // The check matters because kill with -1 would signal every process this user may reach.
        // waitpid then returns only once the holder is dead, so a caller can ask for the name
        // right afterwards.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            // Lets the destructor run after an explicit kill() without signalling a number that
            // may belong to another process by then.
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    std::optional<Saw> saw_;
};

using Saw = OtherProcess::Saw;

// The locks of this test process go to a runtime folder of its own, which goes with it, and not
// to the folders of the user who runs the tests.
class PrivateRuntimeFolder : public testing::Environment {
public:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("halvoran-mutex-test-" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process number may have left.
        fs::remove_all(folder_);
        fs::create_directory(folder_);
        fs::permissions(folder_, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
        fs::create_directory(folder_ / "run");
        // Set explicitly, as the mode of a new folder depends on the umask and a runtime folder
        // others may write in is passed over.
        fs::permissions(folder_ / "run", fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(folder_); }

private:
    fs::path folder_;
};
// GoogleTest owns the object and runs its SetUp before the first test. A holder copy does not get
// this far: it stays in the initializer of kIsHolder above and uses the folder it inherited.
const auto* const kRuntimeFolder = testing::AddGlobalTestEnvironment(new PrivateRuntimeFolder);

// Sets variables for one scope and puts back what was there.
class ScopedVariables {
public:
    ScopedVariables& set(const char* name, const std::optional<std::string>& value)
    {
        const char* before = std::getenv(name);
        // The value is copied because setenv may invalidate it, but the name is kept as a bare
        // pointer, so it must outlive this object, as a literal does.
        saved_.push_back({name, before ? std::optional<std::string>(before) : std::nullopt});
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
        return *this;
    }
    ~ScopedVariables()
    {
        // Backwards, so that a variable set twice ends with the value it had before the first
        // change.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first, it->second->c_str(), 1);
            else
                ::unsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

std::vector<std::string> entriesOf(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened gives no entries instead of an exception.
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    return names;
}

std::string uniqueName()
{
    // Distinct for each test here, so no test meets a mutex of another. It works only inside a
    // running test, since there is no current test otherwise.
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
    // Each create gives a handle of its own even for the same name, so each needs its own close.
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
    // `seen` is still open here, yet the name counts as new: a handle got while another process
    // held the mutex does not keep it in existence.
    EXPECT_FALSE(after.alreadyExisted);

    EXPECT_TRUE(closeNamedMutex(seen.handle));
    EXPECT_TRUE(closeNamedMutex(after.handle));
}

TEST(NamedMutex, NamesAndScopesKeepMutexesApart)
{
    // Longer than the path field of a Unix socket address, which is 108 bytes on Linux. Names that
    // differ only in character 301 show that a long name is not simply cut off.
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

TEST(NamedMutex, LivesInAFolderOfTheUsersAlone)
{
    const fs::path root = fs::temp_directory_path() / ("halvoran-mutex-places-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* folder : {"run", "cache", "home", "nobodys", "shared"})
        fs::create_directories(root / folder);
    fs::permissions(root / "run", fs::perms::owner_all);
    // Opened explicitly, because the umask would take the write bits from a new folder.
    fs::permissions(root / "shared", fs::perms::all);
    // Giving a folder to another user takes root, so without it the case marked needsRoot is
    // skipped.
    const bool asRoot = ::geteuid() == 0 && ::chown((root / "nobodys").c_str(), 65534, 65534) == 0;

    const fs::path inCache = root / "cache" / "halvoran" / "locks";
    const struct {
        const char* why;
        std::optional<std::string> runtime;
        std::optional<std::string> cache;
        fs::path expected;
        bool needsRoot = false;
    } cases[] = {
        {"the session's runtime folder", (root / "run").string(), (root / "cache").string(), root / "run" / "halvoran"},
        {"no runtime folder: one in the cache", std::nullopt, (root / "cache").string(), inCache},
        {"a relative runtime folder is ignored", "run", (root / "cache").string(), inCache},
        {"a runtime folder others may write in is not the user's", (root / "shared").string(),
         (root / "cache").string(), inCache},
        {"a runtime folder of another user's is not the user's", (root / "nobodys").string(), (root / "cache").string(),
         inCache, true},
        {"a runtime folder that is not there", (root / "gone").string(), (root / "cache").string(), inCache},
        {"no cache setting either: the home folder's cache", std::nullopt, std::nullopt,
         root / "home" / ".cache" / "halvoran" / "locks"},
        {"a relative cache setting is ignored", std::nullopt, "cache", root / "home" / ".cache" / "halvoran" / "locks"},
    };
    const std::string name = uniqueName();
    for (const auto& c : cases) {
        if (c.needsRoot && !asRoot)
            continue;
        // Lives for one case, so the variables are put back before the next one sets its own.
        ScopedVariables variables;
        variables.set("XDG_RUNTIME_DIR", c.runtime)
            .set("XDG_CACHE_HOME", c.cache)
            .set("HOME", (root / "home").string());

        const NamedMutex mutex = createNamedMutex(name);
        ASSERT_NE(mutex.handle, kNoMutex) << c.why;
        EXPECT_FALSE(mutex.alreadyExisted) << c.why;
        // lstat does not follow links, so a link in place of the folder would fail the check
        // below.
        struct stat folder {};
        ASSERT_EQ(::lstat(c.expected.c_str(), &folder), 0) << c.why << ": no " << c.expected;
        EXPECT_TRUE(S_ISDIR(folder.st_mode)) << c.why;
        // The mask takes in the setuid, setgid and sticky bits as well, so the mode must be 0700
        // and nothing more.
        EXPECT_EQ(folder.st_mode & 07777, 0700u) << c.why;
        EXPECT_EQ(folder.st_uid, ::geteuid()) << c.why;
        EXPECT_EQ(entriesOf(c.expected).size(), 1u) << c.why << ": the lock is not there";
        EXPECT_EQ(OtherProcess(name).saw(), Saw::Existing) << c.why << ": the user's other processes see it";

        EXPECT_TRUE(closeNamedMutex(mutex.handle));
        EXPECT_EQ(entriesOf(c.expected), std::vector<std::string>{}) << c.why << ": the lock is left behind";
        EXPECT_EQ(OtherProcess(name).saw(), Saw::New) << c.why;
        // Several cases expect the same cache folder; removing it makes each of them create the
        // folder anew.
        fs::remove_all(c.expected);
    }
    // The case with the shared runtime folder must pass it over without leaving anything there.
    EXPECT_EQ(entriesOf(root / "shared"), std::vector<std::string>{}) << "nothing is made where others may write";
    fs::remove_all(root);
}

// A process of the user nobody that does what it can to get a name of this user's first: takes
// it with this user's settings, and holds every place where the name was ever kept that another
// user can reach. Forked before this process holds any mutex, so it shares none of its locks.
class AnotherUser {
public:
    explicit AnotherUser(const std::string& name)
    {
        const char* scope = std::getenv("HALVORAN_MUTEX_SCOPE");
        // The abstract socket name the mutex once was: open to anyone.
        const std::string abstractName =
            "halvoran-mutex-" + std::to_string(::getuid()) + "/" + (scope ? scope : "") + name;
        int report[2];
        if (::pipe(report) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            char saw = 'F';
            // Groups go first and the user id last, since without root the process could no longer
            // change its groups. Setting the real, effective and saved ids together leaves no way
            // back to root.
            if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
                ::setresuid(65534, 65534, 65534) == 0) {
                const int squat = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                // A first byte of zero marks an abstract address, so the name starts at index 1
                // and is cut to the remaining bytes. The length given to bind counts just that
                // byte and the name, because in an abstract address trailing zeros would be part
                // of the name.
                const std::size_t length = std::min(abstractName.size(), sizeof address.sun_path - 1);
                abstractName.copy(address.sun_path + 1, length);
                (void)!::bind(squat, reinterpret_cast<const sockaddr*>(&address),
                              static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length));
                const NamedMutex taken = createNamedMutex(name);
                saw = taken.handle == kNoMutex ? 'F' : taken.alreadyExisted ? 'E' : 'N';
            }
            (void)!::write(report[1], &saw, 1);
            // Stays alive so that the socket and whatever it took remain held until the destructor
            // kills it.
            for (;;)
                ::pause();
        }
        ::close(report[1]);
        // As in OtherProcess, a child that dies before reporting gives end of file, and `saw_`
        // keeps its 0.
        pollfd ready{report[0], POLLIN, 0};
        char saw = 0;
        if (pid_ > 0 && ::poll(&ready, 1, 5000) == 1 && ::read(report[0], &saw, 1) == 1)
            saw_ = saw;
        ::close(report[0]);
    }
    ~AnotherUser()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    AnotherUser(const AnotherUser&) = delete;
    AnotherUser& operator=(const AnotherUser&) = delete;

    // 'N', 'E' or 'F' for what its own take of the name gave; 0 when it did not report.
    char saw() const { return saw_; }

private:
    pid_t pid_ = -1;
    char saw_ = 0;
};

TEST(NamedMutex, AnotherUserCanNeitherTakeNorHoldIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start a process of another user";
    const fs::path cache = fs::temp_directory_path() / ("halvoran-mutex-cache-" + std::to_string(::getpid()));
    fs::create_directories(cache);
    ScopedVariables variables;
    variables.set("XDG_CACHE_HOME", cache.string());
    // The first round uses the runtime folder made for the whole run; the second unsets its
    // variable and so falls back to the cache folder above.
    for (const bool withRuntimeFolder : {true, false}) {
        SCOPED_TRACE(withRuntimeFolder ? "in the runtime folder" : "in the cache");
        ScopedVariables runtime;
        if (!withRuntimeFolder)
            runtime.set("XDG_RUNTIME_DIR", std::nullopt);
        // A different name in each round, so that nothing from the first can affect the second.
        const std::string name = uniqueName() + (withRuntimeFolder ? "Runtime" : "Cache");

        // Started before this process takes the name, so the other user comes first. It may report
        // N or F: taking a mutex in a place of its own does no harm, as long as the create below
        // still finds the name new.
        const AnotherUser other(name);
        ASSERT_NE(other.saw(), 0) << "the other user's process did not report";
        EXPECT_NE(other.saw(), 'E') << "the other user's process found the name held";

        const NamedMutex mutex = createNamedMutex(name);
        ASSERT_NE(mutex.handle, kNoMutex);
        EXPECT_FALSE(mutex.alreadyExisted) << "another user holds the name";
        EXPECT_EQ(OtherProcess(name).saw(), Saw::Existing) << "and it is the user's own";
        closeNamedMutex(mutex.handle);
    }
    fs::remove_all(cache);
}

} // namespace
