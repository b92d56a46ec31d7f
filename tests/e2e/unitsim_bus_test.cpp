// The library against a halvoran-unitsim process on the simulated bus: the whole path a real
// unit takes, but for USB.

#include "device_port.h"

#include "platform/device_backend.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the simulated unit as a child process and the library's device port in the test process,
// the two meeting in a bus folder under the temporary directory. The fixture's window callback
// joins them: it hands device-change broadcasts to the port and adds the texts the port announces
// to a journal. Both tests open the port before the unit starts, dispatch messages until the
// journal is long enough, then compare it with the exact sequence expected.
extern char** environ;

namespace {

using Journal = std::vector<std::string>;

// Owns one child process: pid_ is above zero while there is a child to reap and -1 otherwise.
class UnitProcess {
public:
    UnitProcess(const std::filesystem::path& bus, const std::filesystem::path& image,
                std::vector<std::string> extra = {})
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        std::vector<std::string> args{UNITSIM_PATH, "--bus",   bus.string(), "--name",      "e2e",
                                      "--serial",   "12A0523", "--image",    image.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        // These pointers lead into the strings of args, so args must stay unchanged from here
        // until the spawn.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe. The parent closes its own write end before
        // reading, or a child that died early would leave the read waiting forever.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // A failed spawn leaves pid_ unspecified, so it is set back to the value that ready() and
        // stop() take as no process.
        if (::posix_spawn(&pid_, UNITSIM_PATH, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // "ready NAME PORT" once the unit is on the bus; the read blocks until then or its end.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        ready_ = line.rfind("ready", 0) == 0;
    }
    ~UnitProcess() { stop(SIGTERM); }

    bool ready() const { return ready_ && pid_ > 0; }
    void signal(int sig) { ::kill(pid_, sig); }
    // Blocks until the child is reaped and returns the raw wait status, which is 0 only for a
    // normal exit with code 0; -1 means there was no child.
    int stop(int sig)
    {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Makes a second stop harmless, such as the destructor's after a test's own: the number
        // may belong to another process by then.
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

class UnitsimBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number keeps test processes running side by side apart.
        folder = std::filesystem::temp_directory_path() / ("halvoran-e2e-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "bus");
        bus = platform::makeSimulatedBus({(folder / "bus").string(), false});
        platform::attachBackend(bus);
        window = platform::createWindow([this](platform::WindowHandle, std::uint32_t message, platform::WParam w,
                                               platform::LParam l) -> platform::MessageResult {
            // The window exists before the port does and outlives it in TearDown, so a message can
            // arrive with no port to take it.
            if (!port)
                return 0;
            if (message == tethra::kTextMessage) {
                char buffer[30];
                if (port->channel().TakeText(buffer) == 0)
                    journal.emplace_back(buffer);
            } else if (message == platform::WM_DEVICECHANGE) {
                port->OnDeviceChange(static_cast<std::uint32_t>(w),
                                     reinterpret_cast<const platform::BroadcastHeader*>(l));
            }
            return 0;
        });
        port = std::make_unique<tethra::DevicePort>();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp, so the port still has its window and bus while it
        // is destroyed.
        port.reset();
        platform::destroyWindow(window);
        platform::detachBackend(bus);
        std::filesystem::remove_all(folder);
    }

    // Accepts more than n entries; the comparison of the whole journal afterwards catches any
    // surplus.
    bool waitFor(std::size_t n)
    {
        return platform::dispatchUntil([&] { return journal.size() >= n; }, 10000);
    }

    std::filesystem::path folder;
    std::shared_ptr<platform::DeviceBackend> bus;
    platform::WindowHandle window = 0;
    std::unique_ptr<tethra::DevicePort> port;
    Journal journal;
};

TEST_F(UnitsimBus, PluggedInLaterThenErasedProgrammedAndPulledOut)
{
    port->OpenDevice(window);
    EXPECT_TRUE(journal.empty());

    UnitProcess unit(folder / "bus", folder / "image");
    ASSERT_TRUE(unit.ready());
    ASSERT_TRUE(waitFor(5));
    // The reader must have finished before the test sends requests of its own on the same channel.
    ASSERT_TRUE(platform::dispatchUntil([&] { return !port->channel().readerRunning(); }, 10000));
    EXPECT_EQ(journal, (Journal{"Port Open OK", "21", "10", "0c410517", "00"}));

    // Erase, as the program does it.
    std::uint8_t record[82] = {0x40, 11, 0, 0, 0x12, 0, 0, 0};
    EXPECT_EQ(port->channel().SendGeneralRequest(record), 0);
    EXPECT_EQ(port->channel().DispatchDeviceMessage(10), 0);
    char buffer[30];
    ASSERT_EQ(port->channel().TakeText(buffer), 0);
    EXPECT_STREQ(buffer, "11111111");

    // Program 5000 bytes.
    std::vector<char> bytes(5000);
    // The pattern repeats every 251 bytes, out of step with the 2048-byte steps reported below:
    // byte 0 is 0, byte 2048 is 40 and byte 4096 is 80. A block lost, repeated or swapped
    // therefore shows in the image.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    const auto data = (folder / "tempsz.pp").string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // download is prepared.
    std::ofstream(data, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    journal.clear();
    EXPECT_EQ(port->channel().SendGeneralRequest(record), 0);
    EXPECT_EQ(port->channel().PrepareCodeDownload(data.c_str()), 0);
    EXPECT_EQ(port->channel().DispatchDeviceMessage(13), 0);
    EXPECT_EQ(port->channel().DispatchDeviceMessage(14), 0);
    // The sizes are running totals: two steps of 2048, then the remaining 904 bytes.
    EXPECT_EQ(journal, (Journal{"Size: 2048", "Size: 4096", "Size: 5000"}));

    // Pulled out: told once, the handle gone.
    journal.clear();
    unit.signal(SIGUSR1);
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(journal, Journal{"Device is removed"});
    EXPECT_EQ(port->deviceHandle(), platform::kNoDevice);

    // The process outlives its removal from the bus, and the image is read only after it has
    // exited.
    EXPECT_EQ(unit.stop(SIGTERM), 0);
    std::ifstream saved(folder / "image", std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(image, bytes);
}

TEST_F(UnitsimBus, AUnitThatFailsARequestGivesFailInTheIdentity)
{
    // Open first: a unit that came after the bus watch began would also arrive as a broadcast.
    port->OpenDevice(window);
    UnitProcess unit(folder / "bus", folder / "image", {"--fail-request", "3"});
    ASSERT_TRUE(unit.ready());
    ASSERT_TRUE(waitFor(5));
    ASSERT_TRUE(platform::dispatchUntil([&] { return !port->channel().readerRunning(); }, 10000));
    // Only the fourth entry differs from the good run: the failed request does not keep the one
    // after it from being answered.
    EXPECT_EQ(journal, (Journal{"Port Open OK", "21", "10", "Fail", "00"}));
}

} // namespace
