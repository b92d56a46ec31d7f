// halvoran-unitsim as scripts use it: arguments, the ready line, commands on standard input,
// signals, and its end.

#include "platform/device_backend.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Handed to posix_spawn, so that the simulator gets the test's own environment. POSIX leaves the
// declaration to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Each call of `eventually` or `readLine` gets this much time anew; it is not a budget for a whole
// test.
constexpr auto kBound = std::chrono::seconds(5);

const platform::Guid kUnitClass{0xF8EB5FB8, 0xA75F, 0x4D93, {0xAC, 0x57, 0x6A, 0xDE, 0x06, 0x00, 0x26, 0xDE}};

// Waits for a condition outside this process (a file, a child's end) to hold, up to the bound.
bool eventually(const std::function<bool()>& condition)
{
    // The condition is checked before the deadline, so it is tried at least once, and one that
    // comes true during the last sleep still counts.
    const auto deadline = Clock::now() + kBound;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A file that cannot be opened gives an empty string, so a search in it simply finds nothing.
std::string contentOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One simulator process and the test's ends of its pipes. The constructor starts it, `readLine`
// takes its output line by line, and `running` collects its exit status, on which `exitCode` and
// the destructor rely.
class Simulator {
public:
    // stdin: a pipe the test writes to, or /dev/null.
    Simulator(const std::vector<std::string>& arguments, bool pipedInput)
    {
        // Found beside the test program itself, whatever the working directory is, so both must be
        // built into one folder.
        const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "halvoran-unitsim";
        int in[2] = {-1, -1};
        int out[2];
        int err[2];
        // With O_CLOEXEC the child keeps only the copies that dup2 makes on descriptors 0 to 2.
        // Otherwise it would also inherit the write end of its own input pipe and never see that
        // input end.
        if (pipedInput) {
            EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        } else {
            in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // `argv` points into these strings, so the vector must be complete before the pointers are
        // taken: growing it later could move them.
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        // Gives an error number directly instead of setting errno. A gtest ASSERT cannot stand in
        // a constructor, hence EXPECT here and above.
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0) << program;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The child's ends are closed here by now. If the test still held out[1] or err[1],
        // reading that pipe would never reach its end and `errors` would block.
        input_ = in[1];
        output_ = out[0];
        errors_ = err[0];
    }

    ~Simulator()
    {
        // Once `running` has reaped the child, its process number may belong to another process,
        // so it is not signalled again. The wait after the kill leaves no zombie behind.
        if (!status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {input_, output_, errors_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // The caller supplies the newline. This needs a simulator made with `pipedInput`; with
    // /dev/null as input there is no descriptor to write to and the assertion fails.
    void say(const std::string& line) { ASSERT_EQ(::write(input_, line.data(), line.size()), ssize_t(line.size())); }
    void closeInput() { ::close(std::exchange(input_, -1)); }
    void signal(int number) { ::kill(pid_, number); }

    // Gives the next line without its newline, or nothing on time-out, end of output or error. One
    // read may bring several lines: after "ready alpha 40001\nunplugged alpha\n" the first call
    // returns the ready line and the second finds the other in `pending_` without polling.
    std::optional<std::string> readLine()
    {
        const auto deadline = Clock::now() + kBound;
        for (;;) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            // Worked out anew on each pass, so output arriving in pieces shares one bound. The
            // check for zero or less also keeps a negative time-out from poll, which would wait
            // without end.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fd{output_, POLLIN, 0};
            char buffer[256];
            ssize_t n = 0;
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0 ||
                (n = ::read(output_, buffer, sizeof buffer)) <= 0) {
                return std::nullopt;
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // The port of "ready NAME PORT".
    std::optional<unsigned> ready(const std::string& name)
    {
        const auto line = readLine();
        const std::string prefix = "ready " + name + " ";
        if (!line || !line->starts_with(prefix)) {
            ADD_FAILURE() << "expected the ready line of " << name << ", got " << line.value_or("nothing");
            return std::nullopt;
        }
        // For "ready alpha 40001" the prefix is 12 characters long, and the rest gives 40001.
        return static_cast<unsigned>(std::stoul(line->substr(prefix.size())));
    }

    // "unplugged NAME", the line of an unplug by command or signal.
    bool unplugged(const std::string& name)
    {
        const auto line = readLine();
        // An absent line compares unequal to any string, so a time-out gives false. So does a
        // ready line still unread ahead of it.
        return line == "unplugged " + name;
    }

    // waitpid hands out a child's status just once, so it is kept in `status_` and later calls
    // answer from there.
    bool running()
    {
        int status = 0;
        if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        }
        return !status_;
    }

    // Exit code, or nothing when it did not end normally within the bound.
    std::optional<int> exitCode()
    {
        // The order matters: `status_` is set only if the wait succeeded, and only then may it be
        // read. A child ended by a signal gives nothing.
        if (!eventually([this] { return !running(); }) || !WIFEXITED(*status_)) {
            return std::nullopt;
        }
        return WEXITSTATUS(*status_);
    }

    // Reads until the child's end of the pipe is closed, so call it after the process has ended;
    // on a running simulator it blocks.
    std::string errors()
    {
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = ::read(errors_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::string pending_;
    // The raw status from waitpid, empty until the child has been reaped.
    std::optional<int> status_;
};

class SimulatorCli : public testing::Test {
protected:
    void SetUp() override
    {
        // A simulator that ended early must fail the test, not kill it through its input pipe.
        ::signal(SIGPIPE, SIG_IGN);
        // mkdtemp writes the chosen name over the X's, so this must be an array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/halvoran-unitsim-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Only named, not created: the bad-arguments test relies on its absence.
        bus_ = root_ / "bus";
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    fs::path bus_;
};

TEST_F(SimulatorCli, BadArgumentsExitWithTwoAndSayWhy)
{
    const std::string bus = bus_.string();
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // The messages are matched as parts of the error text, so a beginning is enough. Options
    // appear both as "--option value" and "--option=value"; 256 is one more than a byte can hold.
    const Case cases[] = {
        {{}, "--bus is required"},
        {{"--bus", bus}, "--serial is required"},
        {{"--bus", bus, "--serial"}, "--serial needs a value"},
        {{"--bus", bus, "--serial", "12A05"}, "invalid serial number"},
        {{"--bus", bus, "--serial", "12A0523", "--colour", "red"}, "unknown option --colour"},
        {{"--bus", bus, "--serial", "12A0523", "--fail-request", "x"}, "--fail-request needs a request number"},
        {{"--bus", bus, "--serial", "12A0523", "--unplug-after-request=256"}, "--unplug-after-request needs"},
        {{"--bus", bus, "--serial", "12A0523", "--unplug-after-bytes", "-1"}, "--unplug-after-bytes needs"},
        {{"--bus", bus, "--serial", "12A0523", "--name", "a/b"}, "invalid --name"},
    };
    for (const auto& c : cases) {
        Simulator simulator(c.arguments, false);
        // Waiting for the exit first lets `errors` read to the end of the pipe.
        EXPECT_EQ(simulator.exitCode(), 2) << c.message;
        EXPECT_NE(simulator.errors().find(c.message), std::string::npos) << c.message;
    }
    EXPECT_FALSE(fs::exists(bus_)) << "nothing is plugged in with bad arguments";
}

TEST_F(SimulatorCli, CommandsAndSignalsUnplugPlugAndQuit)
{
    const fs::path log = root_ / "requests.log";
    Simulator simulator({"--bus", bus_.string(), "--serial", "12A0523", "--name", "alpha", "--log", log.string(),
                         "--fail-request", "10"},
                        true);
    const auto port = simulator.ready("alpha");
    ASSERT_TRUE(port);
    EXPECT_EQ(contentOf(bus_ / "alpha.unit"), std::to_string(*port) + "\n");

    // The host side of the bus talks to it as the device layer would.
    const auto bus = platform::makeSimulatedBus({bus_.string()});
    const std::string path = "\\\\?\\sim#alpha#" + platform::toString(kUnitClass);
    auto connection = bus->open(path);
    ASSERT_TRUE(connection);
    // Byte 1 is the request number that the log shows later. Byte 6 is set to the size of the
    // buffer passed along: 4 for `serial`, then 8 for `result`.
    std::vector<std::uint8_t> record(82, 0);
    record[0] = 0xC0;
    record[1] = 3;
    record[6] = 4;
    std::uint8_t serial[4] = {};
    const auto answer = connection->control(platform::kVendorRequestControlCode, record, serial);
    ASSERT_TRUE(answer) << answer.error();
    // "12A0523" splits into 12, 'A', 05 and 23, that is 0x0c, 0x41, 0x05 and 0x17, and the bytes
    // come back in reverse order.
    EXPECT_EQ(std::vector<std::uint8_t>(serial, serial + 4), (std::vector<std::uint8_t>{0x17, 0x05, 0x41, 0x0c}));
    record[1] = 10;
    record[6] = 8;
    std::uint8_t result[8];
    EXPECT_FALSE(connection->control(platform::kVendorRequestControlCode, record, result)) << "--fail-request 10";
    EXPECT_NE(contentOf(log).find("request=3"), std::string::npos);
    // A request made to fail is still logged.
    EXPECT_NE(contentOf(log).find("request=10"), std::string::npos);

    simulator.say("unplug\n");
    EXPECT_TRUE(simulator.unplugged("alpha"));
    EXPECT_TRUE(eventually([&] { return !fs::exists(bus_ / "alpha.unit"); }));
    EXPECT_FALSE(connection->control(platform::kVendorRequestControlCode, record, result));

    simulator.say("plug\n");
    // The new ready line is awaited before the signal, so that SIGUSR1 meets a unit that is
    // plugged in.
    ASSERT_TRUE(simulator.ready("alpha"));
    simulator.signal(SIGUSR1);
    EXPECT_TRUE(simulator.unplugged("alpha"));
    EXPECT_TRUE(eventually([&] { return !fs::exists(bus_ / "alpha.unit"); }));
    EXPECT_TRUE(simulator.running()) << "SIGUSR1 unplugs without quitting";

    simulator.signal(SIGHUP);
    ASSERT_TRUE(simulator.ready("alpha")) << "SIGHUP plugs it back in";
    simulator.say("quit\n");
    EXPECT_EQ(simulator.exitCode(), 0);
    // No waiting here: the process has already ended, so its unit file must be gone.
    EXPECT_FALSE(fs::exists(bus_ / "alpha.unit"));
}

// Scripts start it in the background with no input: the end of input must not end it.
TEST_F(SimulatorCli, RunsOnWithoutInputSavesOnRequestAndOnExit)
{
    const fs::path image = root_ / "image.bin";
    // The same serial number as "12A0523" in the test above, written as eight hex digits: 0c, 41,
    // 05, 17.
    Simulator simulator({"--bus", bus_.string(), "--serial", "0c410517", "--image", image.string()}, false);
    ASSERT_TRUE(simulator.ready("unit-0c410517")) << "the default name comes from the serial number";

    // SIGUSR2 ends a process that does not handle it, so it is sent only after the ready line.
    simulator.signal(SIGUSR2);
    ASSERT_TRUE(eventually([&] { return fs::exists(image); }));
    fs::remove(image);
    simulator.signal(SIGUSR2);
    EXPECT_TRUE(eventually([&] { return fs::exists(image); })) << "still there to save a second time";
    // Removed once more, so that the image found after the exit comes from the save on SIGTERM.
    fs::remove(image);

    simulator.signal(SIGTERM);
    // A code of 0 means that SIGTERM led to an orderly exit; death by the signal would give no
    // code at all.
    EXPECT_EQ(simulator.exitCode(), 0);
    EXPECT_TRUE(fs::exists(image)) << "saved on the way out";
    EXPECT_FALSE(fs::exists(bus_ / "unit-0c410517.unit"));
}

} // namespace
