// Which tray host the icon has is told the way Qt tells it: a StatusNotifierWatcher on the
// session bus that knows a host means single clicks only. Against a watcher of the test's own
// (python-dbusmock) on a private bus.

#include "child_process.h"
#include "tray_control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace updater::qtui {
namespace {

namespace fs = std::filesystem;
using e2e::ChildProcess;
using e2e::Environment;
using namespace std::chrono_literals;

// Used for the import probe, for the mock watcher and for the calls to it.
constexpr const char* kPython = "/usr/bin/python3";

// Calls the mock's own interface until the watcher answers; whether it did.
bool setHostRegistered(const std::string& address, const char* value)
{
    // Added the first time, changed after.
    const std::string script = "import dbus, sys\n"
                               "o = dbus.bus.BusConnection(sys.argv[1]).get_object('org.kde.StatusNotifierWatcher', "
                               "'/StatusNotifierWatcher')\n"
                               "name, value = 'IsStatusNotifierHostRegistered', dbus.Boolean(sys.argv[2] == 'true')\n"
                               "try:\n"
                               "    o.Get('org.kde.StatusNotifierWatcher', name, "
                               "dbus_interface='org.freedesktop.DBus.Properties')\n"
                               "    o.Set('org.kde.StatusNotifierWatcher', name, value, "
                               "dbus_interface='org.freedesktop.DBus.Properties')\n"
                               "except dbus.exceptions.DBusException as e:\n"
                               "    if 'ServiceUnknown' in e.get_dbus_name(): raise\n"
                               "    o.AddProperty('org.kde.StatusNotifierWatcher', name, value, "
                               "dbus_interface='org.freedesktop.DBus.Mock')\n"
                               "print('set')\n";
    const auto until = std::chrono::steady_clock::now() + 30s;
    // A call made before the watcher owns its name gets ServiceUnknown; the script raises, prints
    // no "set", and the next round starts a new interpreter. A round begun just before the 30 s
    // are up still has its own 20 s, so the whole wait can reach about 50 s.
    while (std::chrono::steady_clock::now() < until) {
        ChildProcess call({kPython, "-c", script, address, value}, Environment());
        if (call.waitForLine("set", 20s)) {
            return true;
        }
    }
    return false;
}

// The checks build on each other: no watcher, a watcher with no host, a watcher with a host, and
// last a control that does not look at the bus. Each takes a new TrayControl, so an answer from an
// earlier state is not carried over in the object.
TEST(TrayHost, AWatcherThatKnowsAHostMeansSingleClicks)
{
    // A machine without the daemon or the Python module skips the test instead of failing it.
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
        GTEST_SKIP() << "no dbus-daemon";
    }
    // The line is printed only if both imports succeed, so waiting for it checks the interpreter
    // and the modules in one go.
    ChildProcess probe({kPython, "-c", "import dbusmock, dbus; print('importable')"}, Environment());
    if (!probe.waitForLine("importable", 20s)) {
        GTEST_SKIP() << "python3 cannot import dbusmock";
    }
    // The process id in the name keeps two runs at the same time from sharing a socket path.
    const fs::path folder = fs::temp_directory_path() / ("halvoran-tray-host-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ChildProcess daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                         "--address=unix:path=" + (folder / "bus").string()},
                        Environment());
    // "unix:path=" is ten characters, hence the substr. The printed address is used and not the
    // one passed in, because the daemon adds its own guid to it.
    const auto printed =
        daemon.waitForLine([](std::string_view line) { return line.substr(0, 10) == "unix:path="; }, 20s);
    ASSERT_TRUE(printed) << "no private bus";
    const std::string address = daemon.lines()[*printed];
    // The connection Qt keeps for the session bus is made on first use, here.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    EXPECT_TRUE(TrayControl({}, true).hostGivesDoubleClick()) << "no watcher: the XEmbed icon";

    // Held by pointer so that it can be dropped before the folder is removed; the daemon is a
    // plain local and lasts to the end of the test.
    std::unique_ptr<ChildProcess> watcher = std::make_unique<ChildProcess>(
        std::vector<std::string>{kPython, "-m", "dbusmock", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                 "org.kde.StatusNotifierWatcher"},
        Environment().set("DBUS_SESSION_BUS_ADDRESS", address));
    ASSERT_TRUE(setHostRegistered(address, "false")) << "the watcher did not come up";
    EXPECT_TRUE(TrayControl({}, true).hostGivesDoubleClick()) << "a watcher that knows no host: the XEmbed icon";
    // The property exists since the call with "false", so this time the script takes its Set
    // branch.
    ASSERT_TRUE(setHostRegistered(address, "true"));
    EXPECT_FALSE(TrayControl({}, true).hostGivesDoubleClick()) << "a StatusNotifierItem host";
    // The host is still registered, so only the missing second argument can turn the answer back
    // to true.
    EXPECT_TRUE(TrayControl({}).hostGivesDoubleClick()) << "headless, the bus is not asked at all";

    watcher.reset();
    fs::remove_all(folder);
}

} // namespace
} // namespace updater::qtui
