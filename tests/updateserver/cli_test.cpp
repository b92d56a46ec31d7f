// halvoran-updateserver as a script uses it: the ready line, a request, the log, the end, and
// the arguments it refuses.

#include "update_server.h"

#include "raw_http.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Starts the server program as a child process and judges it from outside: by its standard output,
// its standard error, its exit code and its answers over HTTP. Server owns the child and the
// reading ends of two pipes, while the fixture supplies a temporary folder with an answer file and
// a salt file. A serving test reads the port from the first line, sends a request, signals the
// child, waits for its exit code and only then reads the log. That order matters, because reading
// a pipe to its end blocks while the child still holds it open.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Limits each wait separately: firstLine() and exitCode() each start their own deadline.
constexpr auto kBound = std::chrono::seconds(5);
constexpr char kSalt[] = "Brelloway-Halvoran-2009";

// One child process for the life of the object. The constructor only spawns it; whether it came up
// shows in listeningPort() or exitCode().
class Server {
public:
    // `environment` replaces any HALVORAN_REQUEST_SALT of this process.
    Server(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
    {
        const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "halvoran-updateserver";
        int out[2];
        int err[2];
        // Close-on-exec keeps the original pipe descriptors out of the child. The copies that dup2
        // makes as its standard output and error do not carry the flag, so those stay open.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        // The pointers are taken only after the last word is in the vector, since growing it could
        // move the strings. The words must live until the spawn call.
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> variables;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            // A salt set in the tester's own environment would otherwise reach the child, and the
            // case with no salt at all would not be refused.
            if (!std::string_view(*variable).starts_with("HALVORAN_REQUEST_SALT=")) {
                variables.emplace_back(*variable);
            }
        }
        variables.insert(variables.end(), environment.begin(), environment.end());
        std::vector<char*> envp;
        for (auto& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0) << program;
        // The parent's writing ends are closed next: while one stayed open, reading the pipe would
        // never report its end, even after the child had gone.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        output_ = out[0];
        errors_ = err[0];
    }

    ~Server()
    {
        // A status means exitCode() has already reaped the child, and its process id may belong to
        // another process by now. Without one the child is killed and waited for, so that none is
        // left behind.
        if (!status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
        ::close(errors_);
    }

    // Everything on standard output up to the first line end, or nothing within the bound.
    std::optional<std::string> firstLine()
    {
        std::string text;
        const auto deadline = Clock::now() + kBound;
        while (text.find('\n') == std::string::npos) {
            // The time left is worked out anew for each piece, so the bound covers the whole line
            // and not each read.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{output_, POLLIN, 0};
            char buffer[256];
            ssize_t n = 0;
            // The time left is tested first because a negative timeout would make poll wait
            // without limit. An end of output before the line end also gives nothing.
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
                (n = ::read(output_, buffer, sizeof buffer)) <= 0) {
                return std::nullopt;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        // Text that came in the same read after the line end is dropped, and a later output() does
        // not bring it back.
        return text.substr(0, text.find('\n'));
    }

    std::optional<std::uint16_t> listeningPort()
    {
        const auto line = firstLine();
        if (!line || !line->starts_with("listening ")) {
            ADD_FAILURE() << "expected the listening line, got " << line.value_or("nothing");
            return std::nullopt;
        }
        // Ten characters are the length of "listening ", so "listening 8080" gives 8080.
        return static_cast<std::uint16_t>(std::stoul(line->substr(10)));
    }

    void signal(int number) { ::kill(pid_, number); }

    // The exit code, or nothing when it did not end normally within the bound.
    std::optional<int> exitCode()
    {
        const auto deadline = Clock::now() + kBound;
        int status = 0;
        // WNOHANG returns at once with 0 while the child runs, hence the short sleeps. Call this
        // once for each child: after the reaping, a second call finds no child and gives nothing
        // when the bound is over. Nobody reads the pipes meanwhile, so the child's output has to
        // fit in their buffers.
        while (::waitpid(pid_, &status, WNOHANG) != pid_) {
            if (Clock::now() > deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        status_ = status;
        // A child ended by a signal gives nothing too, but status_ is set, so the destructor
        // leaves it alone.
        return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
    }

    // Call once the process has ended: all it wrote.
    std::string all(int fd)
    {
        // Reading uses the bytes up: a second call on the same pipe returns an empty string.
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    std::string output() { return all(output_); }
    std::string errors() { return all(errors_); }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::optional<int> status_;
};

class UpdateServerCli : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the folder's real name over the six X, so this has to be a writable
        // array.
        char pattern[] = "/tmp/halvoran-updateserver-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / "answers");
        std::ofstream(root_ / "answers" / "12A0523.txt", std::ios::binary) << "1,2,3,4,5,6,7,8,9,10,11,12,13\r\n";
        // The file ends with a line end while query() hashes the bare salt, so a token matches
        // only if the server leaves that line end out.
        std::ofstream(root_ / "salt") << kSalt << "\n";
    }
    void TearDown() override { fs::remove_all(root_); }

    // The serial goes into the address as it stands, without escaping. The o=1 at the end is what
    // the log test looks for as language=1.
    static std::string query(const std::string& serial)
    {
        std::string text = "/HalvoranCheck.cfm?z=";
        text += updateserver::requestToken(serial, kSalt);
        text += "&s=";
        text += serial;
        text += "&b=0.5&o=1";
        return text;
    }

    fs::path root_;
};

TEST_F(UpdateServerCli, ServesUntilTerminatedAndLogsWithoutTheSalt)
{
    Server server({"--port", "0", "--salt-file", (root_ / "salt").string(), "--answers", (root_ / "answers").string(),
                   "--prefix", "/halvoran"});
    const auto port = server.listeningPort();
    ASSERT_TRUE(port);
    const auto exchange = rawhttp::get(*port, "/halvoran" + query("12A0523"));
    EXPECT_EQ(exchange.body, "1,2,3,4,5,6,7,8,9,10,11,12,13\r\n");

    // The server must end before its log is read, as errors() reads up to the end of the pipe.
    server.signal(SIGTERM);
    EXPECT_EQ(server.exitCode(), 0);
    const std::string log = server.errors();
    EXPECT_NE(log.find("serial=12A0523"), std::string::npos) << log;
    EXPECT_NE(log.find("language=1"), std::string::npos) << log;
    EXPECT_EQ(log.find(kSalt), std::string::npos) << log;
}

TEST_F(UpdateServerCli, TakesTheSaltFromTheEnvironmentAndGeneratesAnswers)
{
    // With no salt file given, the token in the request can match only through the environment's
    // salt.
    Server server({"--generate", "2"}, {std::string("HALVORAN_REQUEST_SALT=") + kSalt});
    const auto port = server.listeningPort();
    ASSERT_TRUE(port);
    const auto exchange = rawhttp::get(*port, query("55C0001"));
    EXPECT_EQ(std::count(exchange.body.begin(), exchange.body.end(), '\n'), 2) << exchange.body;
    // Thirteen numbers on a line have twelve commas between them, so two lines have 24.
    EXPECT_EQ(std::count(exchange.body.begin(), exchange.body.end(), ','), 2 * 12) << exchange.body;
    server.signal(SIGINT);
    EXPECT_EQ(server.exitCode(), 0);
}

TEST_F(UpdateServerCli, RefusesWhatItCannotServe)
{
    const std::string salt = (root_ / "salt").string();
    // Most cases carry a good salt file, so that the argument under test is the reason for the
    // refusal. The empty list relies on the constructor taking the salt out of the environment.
    const std::vector<std::vector<std::string>> cases = {
        {"--fault", "sideways", "--salt-file", salt},       {"--port", "70000", "--salt-file", salt},
        {"--generate", "many", "--salt-file", salt},        {"--trickle-interval", "0", "--salt-file", salt},
        {"--colour", "blue", "--salt-file", salt},          {"--port"},
        {"--salt-file", (root_ / "no-such-file").string()}, {}, // no salt at all
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.empty() ? "no salt" : arguments.front());
        Server server(arguments);
        // Waiting for the exit code comes first, so that the two reads below meet the end of their
        // pipes.
        EXPECT_EQ(server.exitCode(), 2);
        EXPECT_FALSE(server.errors().empty());
        EXPECT_EQ(server.output(), "");
    }
}

TEST_F(UpdateServerCli, HelpNamesEveryFault)
{
    Server server({"--help"});
    EXPECT_EQ(server.exitCode(), 0);
    const std::string help = server.output();
    for (const char* fault : {"cut", "stall", "slow", "trickle", "unframed", "overlong", "html", "empty", "malformed",
                              "huge", "&fault=NAME", "--trickle-interval"}) {
        EXPECT_NE(help.find(fault), std::string::npos) << fault;
    }
}

} // namespace
