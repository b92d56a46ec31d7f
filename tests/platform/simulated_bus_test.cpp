// The simulated bus end to end: units on loopback TCP announced by files, seen through the
// device layer by a window, watched with inotify and by polling.

#include "platform/device_backend.h"
#include "platform/devices.h"
#include "platform/messages.h"
#include "unit_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The same GUID as the text in pathOf; the two must be changed together.
const Guid kUnitClass{0xF8EB5FB8, 0xA75F, 0x4D93, {0xAC, 0x57, 0x6A, 0xDE, 0x06, 0x00, 0x26, 0xDE}};
const unitsim::SerialBytes kSerial{0x17, 0x05, 0x41, 0x0c}; // 12A0523

std::string pathOf(const std::string& name)
{
    return "\\\\?\\sim#" + name + "#{f8eb5fb8-a75f-4d93-ac57-6ade060026de}";
}

std::string openFormOf(const std::string& name)
{
    std::string path = pathOf(name);
    path[2] = '.';
    return path;
}

// An 82-byte record, zero where nothing is set: type at 0, number at 1, value low byte first at 2
// and 3, length at 6. request(0xC0, 3, 0, 4) starts c0 03 00 00 00 00 04 00. Only the low byte of
// the length is stored, so it must stay below 256.
Bytes request(std::uint8_t type, std::uint8_t number, std::uint16_t value, std::uint16_t length)
{
    Bytes r(82, 0);
    r[0] = type;
    r[1] = number;
    r[2] = static_cast<std::uint8_t>(value);
    r[3] = static_cast<std::uint8_t>(value >> 8);
    r[6] = static_cast<std::uint8_t>(length);
    return r;
}

// One device broadcast as the window got it. An interface record fills name and leaves handle at
// kNoDevice; the other kind fills handle and leaves name empty.
struct Seen {
    std::uint32_t event;
    std::uint32_t deviceType;
    std::string name;    // interface broadcasts
    DeviceHandle handle; // handle broadcasts
};

// The window procedure copies what it needs out of each record while the send lasts, as the record
// belongs to the sender. The procedure holds this, so the object must stay where it was made; the
// fixture keeps it behind a unique_ptr.
class RecordingWindow {
public:
    RecordingWindow()
        : handle(
              createWindow([this](WindowHandle, std::uint32_t message, WParam wParam, LParam lParam) -> MessageResult {
                  if (message == WM_DEVICECHANGE) {
                      const auto* record = reinterpret_cast<const std::uint8_t*>(lParam);
                      Seen s{static_cast<std::uint32_t>(wParam), 0, {}, kNoDevice};
                      std::memcpy(&s.deviceType, record + 4, 4);
                      if (s.deviceType == kBroadcastDeviceInterface) {
                          s.name = reinterpret_cast<const char*>(record + offsetof(BroadcastDeviceInterface, name));
                      } else {
                          std::memcpy(&s.handle, record + offsetof(BroadcastHandle, handle), 4);
                      }
                      seen.push_back(s);
                  }
                  return 1;
              }))
    {
    }
    ~RecordingWindow() { destroyWindow(handle); }

    bool sawInterface(std::uint32_t event, const std::string& name) const
    {
        return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
            return s.event == event && s.deviceType == kBroadcastDeviceInterface && s.name == pathOf(name);
        });
    }

    const WindowHandle handle;
    std::vector<Seen> seen;
};

// The test thread owns the window, so every wait serves its sends.
bool eventually(const std::function<bool()>& condition)
{
    return dispatchUntil(condition, 5000);
}

class SimulatedBusTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halvoran-sim-bus-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        folder_ = (root_ / "bus").string(); // the bus creates it
    }

    // The bus goes first, so it sends nothing while the rest is taken down. Notifications go
    // before the window that they name, and the folder goes last. bus_ is null when a test has
    // stopped the bus itself.
    void TearDown() override
    {
        if (bus_) {
            detachBackend(bus_); // on the window's thread: stop() must serve it while it waits
        }
        for (const auto notification : notifications_) {
            unregisterDeviceNotification(notification);
        }
        for (const auto handle : handles_) {
            closeDevice(handle);
        }
        window_.reset();
        fs::remove_all(root_);
    }

    // Attaches the bus, watched by inotify or by polling as the test's parameter says, then
    // registers the window for interfaces of kUnitClass. A unit plugged before this call is listed
    // but brings no arrival.
    void startBus()
    {
        bus_ = makeSimulatedBus({folder_, GetParam()});
        attachBackend(bus_);
        BroadcastDeviceInterface filter{};
        filter.size = sizeof filter;
        filter.deviceType = kBroadcastDeviceInterface;
        filter.classGuid = kUnitClass;
        watch(registerDeviceNotification(window_->handle, reinterpret_cast<const BroadcastHeader*>(&filter)));
    }

    NotificationHandle watch(NotificationHandle notification)
    {
        EXPECT_NE(notification, 0u);
        notifications_.push_back(notification);
        return notification;
    }

    DeviceHandle open(const std::string& path)
    {
        const DeviceHandle handle = openDevice(path);
        handles_.push_back(handle);
        return handle;
    }

    // Registers the window for this one open handle. Its removal then comes as two broadcasts of
    // its own, pending and complete, besides the one for the interface.
    void watchHandle(DeviceHandle handle)
    {
        BroadcastHandle filter{};
        filter.size = sizeof filter;
        filter.deviceType = kBroadcastHandle;
        filter.handle = handle;
        watch(registerDeviceNotification(window_->handle, reinterpret_cast<const BroadcastHeader*>(&filter)));
    }

    std::unique_ptr<unitsim::UnitServer> plug(const std::string& name, unitsim::Faults faults = {},
                                              std::uint32_t trickleIntervalMs = 0)
    {
        auto server =
            std::make_unique<unitsim::UnitServer>(std::make_shared<unitsim::SimulatedUnit>(kSerial, faults),
                                                  unitsim::ServerOptions{folder_, name, "", trickleIntervalMs});
        std::string reason;
        EXPECT_TRUE(server->plug(&reason)) << reason;
        return server;
    }

    void writeFile(const std::string& name, const std::string& content)
    {
        fs::create_directories(folder_);
        std::ofstream(fs::path(folder_) / name) << content;
    }

    fs::path root_;
    std::string folder_;
    std::shared_ptr<DeviceBackend> bus_;
    std::unique_ptr<RecordingWindow> window_ = std::make_unique<RecordingWindow>();

private:
    std::vector<NotificationHandle> notifications_;
    std::vector<DeviceHandle> handles_;
};

TEST_P(SimulatedBusTest, UnitArrivesAnswersAndLeaves)
{
    startBus();
    const auto server = plug("alpha");
    ASSERT_TRUE(eventually([&] { return window_->sawInterface(kDeviceArrival, "alpha"); }));
    EXPECT_EQ(listInterfaces(kUnitClass), std::vector<std::string>{pathOf("alpha")});
    EXPECT_EQ(listInterfaces(Guid{}), std::vector<std::string>{}) << "no units of other classes";

    const DeviceHandle handle = open(openFormOf("alpha"));
    ASSERT_GT(handle, 0);
    watchHandle(handle);

    Bytes serial(4);
    const auto read = deviceControl(handle, kVendorRequestControlCode, request(0xC0, 3, 0, 4), serial);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), 4u);
    EXPECT_EQ(serial, (Bytes{0x17, 0x05, 0x41, 0x0c}));

    EXPECT_FALSE(deviceControl(handle, 0x220008, request(0xC0, 3, 0, 4), serial)) << "another control code";
    EXPECT_FALSE(deviceControl(handle, kVendorRequestControlCode, Bytes(81), serial)) << "a short record";
    EXPECT_FALSE(deviceControl(handle, kVendorRequestControlCode, request(0xC0, 9, 0, 2), serial)) << "stalled";

    const Bytes code{1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(deviceControl(handle, kVendorRequestControlCode, request(0x40, 12, 6, 0), {}));
    ASSERT_TRUE(deviceControl(handle, kVendorRequestControlCode, request(0x40, 13, 0, 0), {}));
    const auto written = writeDevice(handle, code);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written.value(), code.size());
    EXPECT_EQ(server->unit().image(), code);

    server->unplug();
    ASSERT_TRUE(eventually([&] { return window_->sawInterface(kDeviceRemoveComplete, "alpha"); }));
    // In order: the arrival, pending and complete for the watched handle, then the removal of the
    // interface, which ended the wait.
    ASSERT_EQ(window_->seen.size(), 4u);
    EXPECT_EQ(window_->seen[1].event, kDeviceRemovePending);
    EXPECT_EQ(window_->seen[1].handle, handle);
    EXPECT_EQ(window_->seen[2].event, kDeviceRemoveComplete);
    EXPECT_EQ(window_->seen[2].handle, handle);
    EXPECT_FALSE(deviceControl(handle, kVendorRequestControlCode, request(0xC0, 3, 0, 4), serial));
    EXPECT_EQ(listInterfaces(kUnitClass), std::vector<std::string>{});
}

TEST_P(SimulatedBusTest, UnitsPresentAtStartAreKnownAndMalformedAnnouncementsIgnored)
{
    const auto early = plug("early");
    startBus();
    // The port of a live unit, used in the rows whose fault is in the file name or a leading
    // space: they must be ignored for that and not because nothing answers there.
    const std::string port = std::to_string(early->port());
    const struct {
        const char* file;
        std::string content;
    } malformed[] = {
        {"text.unit", "abc\n"},
        {"zero.unit", "0\n"},
        {"too-big.unit", "65536\n"},
        {"signed.unit", "-5\n"},
        {"two-lines.unit", "80\n81\n"},
        {"empty.unit", ""},
        {"spaced.unit", " " + port},
        {"bad name.unit", port},
        {"no-suffix", port},
        {"suffix.unit.tmp", port},
        {".unit", port},
    };
    for (const auto& file : malformed) {
        writeFile(file.file, file.content);
    }
    // Plugged after the malformed files as a marker: once its arrival is in, the count below can
    // be checked without waiting some fixed time for arrivals that should not come.
    const auto late = plug("late");
    ASSERT_TRUE(eventually([&] { return window_->sawInterface(kDeviceArrival, "late"); }));
    ASSERT_EQ(window_->seen.size(), 1u) << "no arrival for a unit already there, nor for a malformed file";
    EXPECT_EQ(listInterfaces(kUnitClass), (std::vector<std::string>{pathOf("early"), pathOf("late")}));
    EXPECT_EQ(openDevice(openFormOf("text")), kNoDevice);
}

TEST_P(SimulatedBusTest, UnitThatUnplugsItselfFailsTheOpenHandle)
{
    startBus();
    unitsim::Faults faults;
    faults.unplugAfterRequest = 3;
    const auto server = plug("fragile", faults);
    ASSERT_TRUE(eventually([&] { return window_->sawInterface(kDeviceArrival, "fragile"); }));
    const DeviceHandle handle = open(openFormOf("fragile"));
    ASSERT_GT(handle, 0);
    watchHandle(handle);

    Bytes serial(4);
    EXPECT_TRUE(deviceControl(handle, kVendorRequestControlCode, request(0xC0, 3, 0, 4), serial))
        << "the request that unplugs it is still answered";
    ASSERT_TRUE(eventually([&] { return window_->sawInterface(kDeviceRemoveComplete, "fragile"); }));
    EXPECT_EQ(window_->seen.size(), 4u) << "arrival, handle removal pending and complete, interface removal";
    EXPECT_FALSE(deviceControl(handle, kVendorRequestControlCode, request(0xC0, 3, 0, 4), serial));
}

TEST_P(SimulatedBusTest, StoppingOnTheWindowThreadServesAPendingAnnouncement)
{
    startBus();
    const auto server = plug("alpha");
    // Waits without eventually(), which would dispatch the arrival here and leave the stop below
    // with nothing pending to serve.
    ASSERT_TRUE(waitForPending(5000)) << "the watcher is blocked sending the arrival to this thread";
    const auto started = std::chrono::steady_clock::now();
    detachBackend(bus_);
    // So that TearDown does not detach it a second time.
    bus_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "stopped, not given up on";
    EXPECT_TRUE(window_->sawInterface(kDeviceArrival, "alpha"));
}

INSTANTIATE_TEST_SUITE_P(Watching, SimulatedBusTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& watched) {
                             return watched.param ? "Polling" : "Inotify";
                         });

// A unit that lies about its answer: more data than asked for, then a count no transfer has.
class LyingUnit {
public:
    // The port is left at 0, so the system picks a free one and getsockname reads it back. The
    // socket listens before port can be announced, so a host may connect even before the thread
    // gets to accept. The thread starts last, when all it uses is ready.
    explicit LyingUnit(std::vector<Bytes> answers) : answers_(std::move(answers))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdowns wake the thread from accept or recv, without which join would wait for a host
    // that may not come. The listener is closed after the join, so its number cannot go to another
    // file while the thread may still use it.
    ~LyingUnit()
    {
        ::shutdown(listener_, SHUT_RDWR);
        ::shutdown(connection_.load(), SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port = 0;
    // Atomic, as is hostLeft, because the serving thread changes them while the test reads them.
    std::atomic<int> frames{0};
    std::atomic<bool> hostLeft{false};

private:
    // Takes one connection and gives the next prepared answer to each whole frame, whatever it
    // asks. Once the answers are used up it only counts frames until the host closes. A frame is
    // five bytes of header and the 82-byte record; MSG_WAITALL makes a shorter result mean that
    // the connection ended. MSG_NOSIGNAL keeps a send to a host that has left from raising
    // SIGPIPE.
    void serve()
    {
        const int fd = ::accept(listener_, nullptr, nullptr);
        connection_ = fd;
        std::uint8_t frame[5 + 82];
        for (const auto& answer : answers_) {
            if (::recv(fd, frame, sizeof frame, MSG_WAITALL) != sizeof frame) {
                break;
            }
            ++frames;
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        while (::recv(fd, frame, sizeof frame, MSG_WAITALL) == sizeof frame) {
            ++frames;
        }
        hostLeft = true;
        ::close(fd);
    }

    std::vector<Bytes> answers_;
    int listener_ = -1;
    std::atomic<int> connection_{-1};
    std::thread thread_;
};

// Its own suite: it polls, and needs no window.
class LyingUnitTest : public SimulatedBusTest {};

TEST_F(LyingUnitTest, AnswerLongerThanTheBufferNeverOverflowsIt)
{
    // An answer is a 0, the data length in four bytes with the low one first, then the data. Here
    // it announces 100 bytes for a request that asks for 4; fitting announces 2; in absurd 0x70,
    // 0x11, 0x01 make 0x11170, which is 70000.
    Bytes tooLong{0, 100, 0, 0, 0};
    tooLong.resize(5 + 100, 0xEE);
    const Bytes fitting{0, 2, 0, 0, 0, 1, 2};
    Bytes absurd{0, 0x70, 0x11, 0x01, 0}; // 70000 bytes: more than any transfer, even if they come
    absurd.resize(5 + 70000, 0xEE);
    LyingUnit unit({tooLong, fitting, absurd});
    writeFile("liar.unit", std::to_string(unit.port) + "\n");
    // Not through startBus(), which calls GetParam(): a TEST_F has no parameter. The file is
    // already there, so the unit is known from the start and no arrival need be awaited.
    bus_ = makeSimulatedBus({folder_, true});
    attachBackend(bus_);

    const DeviceHandle handle = open(openFormOf("liar"));
    ASSERT_GT(handle, 0);
    // The first answer is filled with 0xEE, so a byte changed beyond the four handed over would
    // stand out against 0x11.
    Bytes buffer(16, 0x11);
    const auto first =
        deviceControl(handle, kVendorRequestControlCode, request(0xC0, 3, 0, 4), std::span(buffer).first(4));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first.value(), 4u);
    EXPECT_EQ(buffer,
              (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}));

    // 96 bytes of the first answer did not fit. Left on the stream, they would be taken for the
    // header of this one.
    const auto second = deviceControl(handle, kVendorRequestControlCode, request(0xC0, 3, 0, 4), buffer);
    ASSERT_TRUE(second) << "the surplus was read off the stream: the next answer is in step";
    EXPECT_EQ(second.value(), 2u);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 2);

    EXPECT_FALSE(deviceControl(handle, kVendorRequestControlCode, request(0xC0, 3, 0, 4), buffer));
    ASSERT_TRUE(eventually([&] { return unit.hostLeft.load(); })) << "the host drops a unit that broke the framing";
    // The connection is gone, so this fourth call does not reach the unit and the count stays at
    // 3.
    EXPECT_FALSE(deviceControl(handle, kVendorRequestControlCode, request(0xC0, 3, 0, 4), buffer));
    EXPECT_EQ(unit.frames, 3);
}

// Its own suite: it polls, and needs no window.
class TricklingUnitTest : public SimulatedBusTest {};

// Every byte of the answer comes well within any wait for one byte; only a deadline for the
// whole answer ends a unit that takes ever longer.
TEST_F(TricklingUnitTest, TheWholeAnswerHasADeadline)
{
    using std::chrono::milliseconds;
    struct Case {
        const char* why;
        std::uint32_t byteIntervalMs;
        bool write; // a code write rather than a read of the serial number
        bool answered;
    };
    // A read is answered with nine bytes, five of header and four of data: about 180 ms at 20 ms
    // each, 2.7 s at 300. The write's answer takes at least five, so 1.5 s at 300. A single gap of
    // 300 ms is well below the 600 ms deadline, so a limit per byte would let both slow cases
    // through.
    const Case cases[] = {
        {"a slow read within the deadline is whole", 20, false, true},
        {"a slow write within the deadline is taken", 20, true, true},
        {"a read whose bytes come one by one past the deadline fails at it", 300, false, false},
        {"so does a write whose answer does", 300, true, false},
    };
    constexpr std::uint32_t kDeadlineMs = 600;
    bus_ = makeSimulatedBus({folder_, true, kDeadlineMs});
    attachBackend(bus_);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string name = "slow" + std::to_string(n++);
        const auto server = plug(name, {}, c.byteIntervalMs);
        const DeviceHandle handle = open(openFormOf(name));
        ASSERT_GT(handle, 0);
        Bytes buffer(4);
        const auto started = std::chrono::steady_clock::now();
        const bool answered = c.write
            ? static_cast<bool>(writeDevice(handle, Bytes{1, 2, 3}))
            : static_cast<bool>(deviceControl(handle, kVendorRequestControlCode, request(0xC0, 3, 0, 4), buffer));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(answered, c.answered);
        if (!c.answered) {
            // The whole answer would take 1.5 s or more.
            EXPECT_LT(took, milliseconds(1400)) << "waited past the deadline";
            // The rest of the late answer may still be on its way; on the same connection the next
            // request would take it for its own.
            EXPECT_FALSE(deviceControl(handle, kVendorRequestControlCode, request(0xC0, 3, 0, 4), buffer))
                << "a unit out of step is dropped";
        }
    }
}

// The layer attaches the bus named in HALVORAN_SIM_BUS by itself at first use; only a fresh
// process shows that, so the test runs one.
TEST(SimulatedBusFromEnvironment, IsAttachedAtFirstUse)
{
    char pattern[] = "/tmp/halvoran-sim-env-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    unitsim::UnitServer server(std::make_shared<unitsim::SimulatedUnit>(kSerial),
                               {(root / "bus").string(), "envunit", ""});
    ASSERT_TRUE(server.plug());

    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        environment.emplace_back(*variable);
    }
    environment.push_back("HALVORAN_SIM_BUS=" + (root / "bus").string());
    environment.push_back("HALVORAN_SIM_BUS_POLL=1");
    environment.push_back("HALVORAN_TEST_EXPECTED_UNIT=envunit");
    // gtest also exits with 0 when a test is skipped, so the status alone would not show that the
    // child's checks ran. The child writes this file only if they passed.
    environment.push_back("HALVORAN_TEST_MARKER=" + (root / "passed").string());
    // Filled only after the last push_back to environment: growing the vector moves its strings,
    // and a short string keeps its text inside itself, so earlier pointers would dangle. The list
    // has to end with a null pointer.
    std::vector<char*> envp;
    for (auto& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SimulatedBusFromEnvironment.ChildSeesTheUnit";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child); // the child's own checks are bounded
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists(root / "passed")) << "the child test ran and passed";
    fs::remove_all(root);
}

TEST(SimulatedBusFromEnvironment, ChildSeesTheUnit)
{
    const char* name = std::getenv("HALVORAN_TEST_EXPECTED_UNIT");
    if (name == nullptr) {
        GTEST_SKIP() << "runs in the process IsAttachedAtFirstUse starts";
    }
    // The first call into the device layer in this process. No bus is attached by hand, so the
    // unit can have come from nothing but the environment.
    EXPECT_EQ(listInterfaces(kUnitClass), std::vector<std::string>{pathOf(name)});
    const DeviceHandle handle = openDevice(openFormOf(name));
    ASSERT_GT(handle, 0);
    Bytes serial(4);
    ASSERT_TRUE(deviceControl(handle, kVendorRequestControlCode, request(0xC0, 3, 0, 4), serial));
    EXPECT_EQ(serial, (Bytes{0x17, 0x05, 0x41, 0x0c}));
    closeDevice(handle);
    if (!HasFailure()) {
        std::ofstream(std::getenv("HALVORAN_TEST_MARKER")) << "ok\n";
    }
}

} // namespace
} // namespace platform
