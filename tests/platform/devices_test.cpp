// The device layer over a scripted backend: handles, untrusted counts, registrations and the
// broadcasts of arrivals and removals.

#include "platform/device_backend.h"
#include "platform/devices.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The scripted backend lists its paths under this class only; kOtherClass gets an empty list.
const Guid kClass{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
const Guid kOtherClass{0x87654321, 0, 0, {}};

// What a device reports back; the layer must not believe counts beyond the caller's buffers.
struct Script {
    // Both counts are returned as they stand, whatever the size of the buffer in the call.
    std::uint32_t controlCount = 0;
    std::uint32_t writeCount = 0;
    bool blockUntilShutdown = false;
};

// Shared by a backend and its connections, so a test can still read it after the layer has dropped
// a connection. The mutex guards the other members, and changed is signalled when a call starts to
// wait and when a connection is shut down.
struct DeviceLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> opened;
    int shutdowns = 0;
    int callsWaiting = 0;
};

// The connection's shutdown_ flag is guarded by the log's mutex, the same one that the condition
// variable waits with.
class ScriptedConnection final : public DeviceConnection {
public:
    ScriptedConnection(Script script, std::shared_ptr<DeviceLog> log) : script_(script), log_(std::move(log)) {}

    Result<std::uint32_t> control(std::uint32_t, std::span<const std::uint8_t>, std::span<std::uint8_t> output) override
    {
        std::unique_lock lock(log_->mutex);
        if (script_.blockUntilShutdown) {
            // Counted under the lock, so a test that sees the count knows the call has got this
            // far. The wait then releases the mutex, which lets shutdown() take it; a shutdown
            // that came earlier ends the wait at once.
            ++log_->callsWaiting;
            log_->changed.notify_all();
            log_->changed.wait(lock, [this] { return shutdown_; });
            return Result<std::uint32_t>::failure("shut down");
        }
        // Only the caller's real buffer is filled, while the count returned may claim more. The
        // layer has to reconcile the two.
        std::fill(output.begin(), output.end(), 0xAB);
        return script_.controlCount;
    }

    Result<std::uint32_t> write(std::span<const std::uint8_t>) override { return script_.writeCount; }

    void shutdown() override
    {
        std::lock_guard lock(log_->mutex);
        shutdown_ = true;
        // Each call is counted, repeated ones too, so the tests can tell one shutdown from two.
        ++log_->shutdowns;
        log_->changed.notify_all();
    }

private:
    Script script_;
    std::shared_ptr<DeviceLog> log_;
    bool shutdown_ = false;
};

// Serves a fixed list of paths and hands every connection the same script and log.
class ScriptedBackend final : public DeviceBackend {
public:
    explicit ScriptedBackend(std::vector<std::string> paths, Script script = {})
        : paths_(std::move(paths)), script_(script)
    {
    }

    std::vector<std::string> interfaces(const Guid& interfaceClass) override
    {
        return interfaceClass == kClass ? paths_ : std::vector<std::string>{};
    }

    std::unique_ptr<DeviceConnection> open(const std::string& path) override
    {
        std::lock_guard lock(log->mutex);
        // Logged before the lookup, so refused paths appear as well and the log shows which
        // backends were asked.
        log->opened.push_back(path);
        // An exact comparison, with no folding of case or prefix: a path opens only if the layer
        // has already turned it into the listed form.
        if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) {
            return nullptr;
        }
        return std::make_unique<ScriptedConnection>(script_, log);
    }

    const std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();

private:
    std::vector<std::string> paths_;
    Script script_;
};

// One WM_DEVICECHANGE as a window saw it; the record lives only during the call.
struct Seen {
    // The device type decides which fields are filled: an interface record sets classGuid and
    // name, the other branch sets handle and notification. The rest keep these defaults, and the
    // removal test compares against them.
    std::uint32_t event = 0;
    std::uint32_t deviceType = 0;
    std::uint32_t size = 0;
    Guid classGuid;
    std::string name;
    DeviceHandle handle = kNoDevice;
    NotificationHandle notification = 0;
};

// The window procedure captures this, so the object must stay where it was built. Only
// WM_DEVICECHANGE touches the members declared after handle, which are not yet constructed while
// createWindow runs.
class RecordingWindow {
public:
    RecordingWindow()
        : handle(
              createWindow([this](WindowHandle, std::uint32_t message, WParam wParam, LParam lParam) -> MessageResult {
                  if (message == WM_DEVICECHANGE) {
                      record(static_cast<std::uint32_t>(wParam), reinterpret_cast<const std::uint8_t*>(lParam));
                  }
                  return 1;
              }))
    {
    }
    // Runs before the members are destroyed, so the window goes while seen and onBroadcast still
    // exist.
    ~RecordingWindow() { destroyWindow(handle); }

    const WindowHandle handle;
    std::vector<Seen> seen;
    std::function<void(const Seen&)> onBroadcast;

private:
    void record(std::uint32_t event, const std::uint8_t* at)
    {
        Seen s;
        s.event = event;
        // The size is at offset 0 and the device type at offset 4. They are read first because the
        // type tells how the rest is laid out; memcpy does this without assuming alignment.
        std::memcpy(&s.size, at, 4);
        std::memcpy(&s.deviceType, at + 4, 4);
        if (s.deviceType == kBroadcastDeviceInterface) {
            std::memcpy(static_cast<void*>(&s.classGuid), at + offsetof(BroadcastDeviceInterface, classGuid),
                        sizeof(Guid));
            // The name has variable length: it starts at its field's offset and runs to the
            // terminating zero.
            s.name = reinterpret_cast<const char*>(at + offsetof(BroadcastDeviceInterface, name));
        } else {
            std::memcpy(&s.handle, at + offsetof(BroadcastHandle, handle), 4);
            std::memcpy(&s.notification, at + offsetof(BroadcastHandle, notification), 4);
        }
        // Stored before the callback runs. The callback gets the local copy, which stays valid
        // even if a nested broadcast makes the vector grow.
        seen.push_back(s);
        if (onBroadcast) {
            onBroadcast(s);
        }
    }
};

// The size can be overridden so that a test can offer a filter that claims to be too short.
BroadcastDeviceInterface classFilter(const Guid& guid, std::uint32_t size = sizeof(BroadcastDeviceInterface))
{
    BroadcastDeviceInterface filter{};
    filter.size = size;
    filter.deviceType = kBroadcastDeviceInterface;
    filter.classGuid = guid;
    return filter;
}

BroadcastHandle handleFilter(DeviceHandle handle, std::uint32_t size = sizeof(BroadcastHandle))
{
    BroadcastHandle filter{};
    filter.size = size;
    filter.deviceType = kBroadcastHandle;
    filter.handle = handle;
    return filter;
}

// The result points into the argument and owns nothing. A temporary filter lasts only to the end
// of the full expression, enough for a direct call; a pointer that is kept needs a named filter.
template <class Filter>
const BroadcastHeader* header(const Filter& filter)
{
    return reinterpret_cast<const BroadcastHeader*>(&filter);
}

// Announces as a bus does, from its own thread, while this (window) thread serves the sends.
void announceFromBus(const std::function<void()>& announce)
{
    std::atomic<bool> done{false};
    std::thread bus([&] {
        announce();
        done = true;
    });
    // An EXPECT, because an ASSERT would return before the join, and destroying a thread that is
    // still joinable terminates the program.
    EXPECT_TRUE(dispatchUntil([&] { return done.load(); }, 5000));
    bus.join();
}

// Remembers what a test attaches, opens and registers through these helpers, so that TearDown can
// undo it even when an ASSERT ends the test early.
class DeviceLayerTest : public testing::Test {
protected:
    std::shared_ptr<ScriptedBackend> attach(std::vector<std::string> paths, Script script = {})
    {
        auto backend = std::make_shared<ScriptedBackend>(std::move(paths), script);
        attachBackend(backend);
        backends_.push_back(backend);
        return backend;
    }
    DeviceHandle open(const std::string& path)
    {
        const DeviceHandle handle = openDevice(path);
        // Failed opens are stored too, as are handles that the test closes itself. The later
        // closeDevice merely returns false for them, and since handles are not reused it cannot
        // hit another device.
        handles_.push_back(handle);
        return handle;
    }
    template <class Filter>
    NotificationHandle registerFor(const RecordingWindow& window, const Filter& filter)
    {
        const NotificationHandle notification = registerDeviceNotification(window.handle, header(filter));
        notifications_.push_back(notification);
        return notification;
    }
    // The layer is one per process: each test leaves it as it found it.
    void release()
    {
        // Registrations go first, then handles, then backends, so nothing is removed while
        // something that refers to it remains. Each exchange leaves its list empty, which makes a
        // second release() harmless.
        for (const auto notification : std::exchange(notifications_, {})) {
            unregisterDeviceNotification(notification);
        }
        for (const auto handle : std::exchange(handles_, {})) {
            closeDevice(handle);
        }
        for (const auto& backend : std::exchange(backends_, {})) {
            detachBackend(backend);
        }
    }
    void TearDown() override { release(); }

private:
    std::vector<std::shared_ptr<DeviceBackend>> backends_;
    std::vector<DeviceHandle> handles_;
    std::vector<NotificationHandle> notifications_;
};

TEST_F(DeviceLayerTest, OpensTheListedFormOfAPathAndNeverReusesAClosedHandle)
{
    const auto backend = attach({"\\\\?\\fake#one"});
    const DeviceHandle first = open("\\\\.\\fake#one");
    ASSERT_GT(first, 0);
    EXPECT_EQ(backend->log->opened.back(), "\\\\?\\fake#one") << "backends see the listed form";
    EXPECT_EQ(open("\\\\.\\fake#none"), kNoDevice);

    EXPECT_TRUE(closeDevice(first));
    EXPECT_FALSE(closeDevice(first));
    // Still one after the second close: a stale handle must not reach the connection again.
    EXPECT_EQ(backend->log->shutdowns, 1);
    EXPECT_FALSE(deviceControl(first, kVendorRequestControlCode, {}, {}));
    EXPECT_FALSE(writeDevice(first, {}));
    EXPECT_FALSE(closeDevice(kNoDevice));

    const DeviceHandle second = open("\\\\?\\fake#one");
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first) << "a stale handle must not reach the new device";
}

// The path named shared exists in both backends, which makes the order visible: it is listed twice
// but opened by the first backend.
TEST_F(DeviceLayerTest, BackendsAreListedAndAskedInTheOrderAttached)
{
    const auto first = attach({"\\\\?\\a#1", "\\\\?\\shared"});
    const auto second = attach({"\\\\?\\b#1", "\\\\?\\shared"});
    EXPECT_EQ(listInterfaces(kClass),
              (std::vector<std::string>{"\\\\?\\a#1", "\\\\?\\shared", "\\\\?\\b#1", "\\\\?\\shared"}));
    const auto other = listInterfaces(kOtherClass);
    ASSERT_TRUE(other) << "an empty class is a list, not a failure";
    EXPECT_TRUE(other->empty());

    EXPECT_GT(open("\\\\?\\shared"), 0);
    EXPECT_EQ(first->log->opened.size(), 1u);
    EXPECT_TRUE(second->log->opened.empty()) << "the first backend that opens the path wins";
    // The first backend does not have this path, so the layer has to go on to the second.
    EXPECT_GT(open("\\\\?\\b#1"), 0);
    EXPECT_EQ(second->log->opened.size(), 1u);
}

TEST_F(DeviceLayerTest, CountsAreClampedToTheCallersBuffers)
{
    struct Case {
        std::uint32_t reported;
        std::size_t room;
        std::uint32_t expected;
    };
    // The expected count is the smaller of reported and room: 100 reported with room for 4 gives
    // 4, 3 reported gives 3, and no room gives 0.
    for (const Case c : {Case{100, 4, 4}, Case{3, 4, 3}, Case{8, 0, 0}, Case{0xFFFFFFFF, 56, 56}}) {
        SCOPED_TRACE(testing::Message() << "reported " << c.reported << ", room " << c.room);
        attach({"\\\\?\\liar"}, {.controlCount = c.reported, .writeCount = c.reported});
        const DeviceHandle handle = open("\\\\?\\liar");
        Bytes output(c.room);
        const Bytes input(c.room);
        // The limit is the output buffer, not the 82-byte request: in the last case 56 must come
        // back.
        const auto control = deviceControl(handle, kVendorRequestControlCode, Bytes(82), output);
        ASSERT_TRUE(control);
        EXPECT_EQ(control.value(), c.expected);
        const auto written = writeDevice(handle, input);
        ASSERT_TRUE(written);
        EXPECT_EQ(written.value(), c.expected);
        // Each round attaches the same path again. A backend left over from the previous round
        // would be asked first and answer with the old counts.
        release();
    }
}

TEST_F(DeviceLayerTest, RegistrationsCheckTheirFilters)
{
    attach({"\\\\?\\fake#one"});
    RecordingWindow window;
    const DeviceHandle live = open("\\\\?\\fake#one");
    // Opened without the fixture's helper because it is closed on the next line; it supplies a
    // handle that was once valid.
    const DeviceHandle closed = openDevice("\\\\?\\fake#one");
    closeDevice(closed);
    // A complete handle filter apart from its type, so the type alone can be the reason for
    // refusal.
    const auto wrongType = [] {
        BroadcastHandle f = handleFilter(0);
        f.deviceType = 2;
        return f;
    }();

    struct Case {
        const char* what;
        WindowHandle window;
        const BroadcastHeader* filter;
        bool accepted;
    };
    // Named variables rather than temporaries, because the table keeps pointers into them until
    // the loop ends.
    const auto wholeClass = classFilter(kClass);
    const auto shortClass = classFilter(kClass, sizeof(BroadcastDeviceInterface) - 1);
    const auto openHandle = handleFilter(live);
    const auto shortHandle = handleFilter(live, sizeof(BroadcastHandle) - 1);
    const auto closedHandle = handleFilter(closed);
    const auto unknownHandle = handleFilter(0x7FFF0000);
    const Case cases[] = {
        {"class filter", window.handle, header(wholeClass), true},
        {"class filter with a short size", window.handle, header(shortClass), false},
        {"handle filter of an open handle", window.handle, header(openHandle), true},
        {"handle filter with a short size", window.handle, header(shortHandle), false},
        {"handle filter of a closed handle", window.handle, header(closedHandle), false},
        {"handle filter of a handle never opened", window.handle, header(unknownHandle), false},
        {"another device type", window.handle, header(wrongType), false},
        {"no filter", window.handle, nullptr, false},
        {"no window", 0, header(wholeClass), false},
    };
    for (const auto& c : cases) {
        // Called directly, since registerFor can pass neither a null filter nor window 0.
        const NotificationHandle notification = registerDeviceNotification(c.window, c.filter);
        EXPECT_EQ(notification != 0, c.accepted) << c.what;
        if (notification != 0) {
            EXPECT_TRUE(unregisterDeviceNotification(notification)) << c.what;
            EXPECT_FALSE(unregisterDeviceNotification(notification)) << c.what << ": only once";
        }
    }
}

TEST_F(DeviceLayerTest, ArrivalReachesTheRegistrationsOfItsClassOnly)
{
    const std::string path = "\\\\?\\fake#new";
    attach({path});
    RecordingWindow interested;
    RecordingWindow otherClass;
    RecordingWindow unregistered;
    ASSERT_NE(registerFor(interested, classFilter(kClass)), 0u);
    ASSERT_NE(registerFor(otherClass, classFilter(kOtherClass)), 0u);
    // Registered and withdrawn at once: this window must stay silent although its class matches.
    unregisterDeviceNotification(registerFor(unregistered, classFilter(kClass)));

    // As the library does: open the arriving path from inside the broadcast.
    DeviceHandle openedDuringBroadcast = kNoDevice;
    interested.onBroadcast = [&](const Seen& seen) {
        std::string openForm = seen.name;
        openForm[2] = '.';
        // The callback runs on the test's own thread, which serves the sends, so the fixture's
        // list of handles is not touched from two threads.
        openedDuringBroadcast = open(openForm);
    };
    announceFromBus([&] { announceArrival(kClass, path); });

    ASSERT_EQ(interested.seen.size(), 1u);
    const Seen& arrival = interested.seen[0];
    EXPECT_EQ(arrival.event, kDeviceArrival);
    EXPECT_EQ(arrival.deviceType, kBroadcastDeviceInterface);
    // The size covers the fixed fields, the name and its terminating zero: here 12 characters + 1
    // = 13 bytes beyond the name's offset.
    EXPECT_EQ(arrival.size, offsetof(BroadcastDeviceInterface, name) + path.size() + 1);
    EXPECT_EQ(arrival.classGuid, kClass);
    EXPECT_EQ(arrival.name, path);
    EXPECT_GT(openedDuringBroadcast, 0) << "the layer holds no lock while it sends";
    EXPECT_TRUE(otherClass.seen.empty());
    EXPECT_TRUE(unregistered.seen.empty());
}

TEST_F(DeviceLayerTest, RemovalKillsTheHandlesOfItsPathThenBroadcastsInOrder)
{
    const std::string gone = "\\\\?\\fake#gone";
    const std::string stays = "\\\\?\\fake#stays";
    const auto backend = attach({gone, stays});
    // Two handles on one path, each with a registration, show that a removal reaches every handle
    // of the path and in what order.
    const DeviceHandle first = open(gone);
    const DeviceHandle second = open(gone);
    const DeviceHandle other = open(stays);

    RecordingWindow window;
    const NotificationHandle classRegistration = registerFor(window, classFilter(kClass));
    const NotificationHandle firstRegistration = registerFor(window, handleFilter(first));
    const NotificationHandle secondRegistration = registerFor(window, handleFilter(second));
    // Registered but absent from the expected list: any broadcast for the path that stays would
    // make the count differ.
    ASSERT_NE(registerFor(window, handleFilter(other)), 0u);
    // A procedure may drop its registration on the first broadcast; it gets no more.
    RecordingWindow leaving;
    const NotificationHandle leavingRegistration = registerFor(leaving, handleFilter(first));
    std::vector<std::string> timeline; // across both windows: every registration hears "pending" first
    window.onBroadcast = [&](const Seen& seen) { timeline.push_back("window " + std::to_string(seen.event)); };
    leaving.onBroadcast = [&](const Seen& seen) {
        timeline.push_back("leaving " + std::to_string(seen.event));
        // Unregisters from inside its own broadcast, so the layer has to cope with its
        // registrations changing while it is sending.
        unregisterDeviceNotification(leavingRegistration);
    };
    ASSERT_NE(classRegistration, 0u);

    // Uppercase: interface paths compare without regard to case.
    announceFromBus([&] { announceRemoval(kClass, "\\\\?\\FAKE#GONE"); });

    struct Expected {
        std::uint32_t event;
        std::uint32_t deviceType;
        DeviceHandle handle;
        NotificationHandle notification;
    };
    // Each handle gets its pending and complete pair before the next handle's turn, and the class
    // registration hears last. That last record carries no handle, so the defaults of Seen are
    // expected.
    const std::vector<Expected> expected{
        {kDeviceRemovePending, kBroadcastHandle, first, firstRegistration},
        {kDeviceRemoveComplete, kBroadcastHandle, first, firstRegistration},
        {kDeviceRemovePending, kBroadcastHandle, second, secondRegistration},
        {kDeviceRemoveComplete, kBroadcastHandle, second, secondRegistration},
        {kDeviceRemoveComplete, kBroadcastDeviceInterface, kNoDevice, 0},
    };
    // Must be an ASSERT: the loop and the checks below index into seen.
    ASSERT_EQ(window.seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(window.seen[i].event, expected[i].event);
        EXPECT_EQ(window.seen[i].deviceType, expected[i].deviceType);
        EXPECT_EQ(window.seen[i].handle, expected[i].handle);
        EXPECT_EQ(window.seen[i].notification, expected[i].notification);
    }
    EXPECT_EQ(window.seen[0].size, sizeof(BroadcastHandle));
    // The name arrives as the bus announced it, not in the spelling the handles were opened with.
    EXPECT_EQ(window.seen[4].name, "\\\\?\\FAKE#GONE");
    ASSERT_EQ(leaving.seen.size(), 1u);
    EXPECT_EQ(leaving.seen[0].event, kDeviceRemovePending);
    // Two registrations watch the first handle. Both must hear "pending" before either hears
    // "complete", so the entry from leaving falls between the two from window.
    const std::vector<std::string> firstHandle(timeline.begin(), timeline.begin() + 3);
    EXPECT_EQ(firstHandle,
              (std::vector<std::string>{"window " + std::to_string(kDeviceRemovePending),
                                        "leaving " + std::to_string(kDeviceRemovePending),
                                        "window " + std::to_string(kDeviceRemoveComplete)}));

    EXPECT_EQ(backend->log->shutdowns, 2) << "both connections on the path were shut down";
    Bytes output(4);
    EXPECT_FALSE(deviceControl(first, kVendorRequestControlCode, Bytes(82), output));
    EXPECT_FALSE(writeDevice(second, Bytes(4)));
    EXPECT_EQ(registerDeviceNotification(window.handle, header(handleFilter(first))), 0u) << "a dead handle";
    EXPECT_TRUE(deviceControl(other, kVendorRequestControlCode, Bytes(82), output)) << "another path is untouched";
    // Removal shut the connection down but left the handle for its owner to close, so this first
    // close still succeeds.
    EXPECT_TRUE(closeDevice(first)) << "dead handles are closed as usual";
}

TEST_F(DeviceLayerTest, ClosingAHandleFailsACallInProgressOnAnotherThread)
{
    const auto backend = attach({"\\\\?\\slow"}, {.blockUntilShutdown = true});
    const DeviceHandle handle = openDevice("\\\\?\\slow");
    ASSERT_GT(handle, 0);
    // The async policy forces a separate thread; a deferred call would not start until get() and
    // nothing would ever be waiting.
    auto call = std::async(std::launch::async, [handle] {
        Bytes output(4);
        return static_cast<bool>(deviceControl(handle, kVendorRequestControlCode, Bytes(82), output));
    });
    {
        // Waits until the call is blocked inside the connection. Otherwise the close could come
        // first, and the call would fail merely because its handle was stale. The block ends
        // before closeDevice because shutdown() needs this same mutex.
        std::unique_lock lock(backend->log->mutex);
        ASSERT_TRUE(backend->log->changed.wait_for(lock, std::chrono::seconds(5),
                                                   [&] { return backend->log->callsWaiting == 1; }));
    }
    EXPECT_TRUE(closeDevice(handle));
    // Bounded, so a close that fails to wake the call is reported here instead of leaving get() to
    // wait.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(call.get());
}

TEST(DeviceGuid, PrintsInLowerCaseWithBraces)
{
    // The bytes 0x06 and 0x00 check that leading zeros are kept. The last eight bytes print in
    // array order, with a dash after the second.
    const Guid unitClass{0xF8EB5FB8, 0xA75F, 0x4D93, {0xAC, 0x57, 0x6A, 0xDE, 0x06, 0x00, 0x26, 0xDE}};
    EXPECT_EQ(toString(unitClass), "{f8eb5fb8-a75f-4d93-ac57-6ade060026de}");
}

} // namespace
} // namespace platform
