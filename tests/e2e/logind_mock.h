#pragma once

// A logind of the test's own on a private bus: a dbus-daemon and python-dbusmock's logind
// template, which hands out an inhibitor's descriptor, lists it while it is open and logs every
// call. The program finds it through DBUS_SYSTEM_BUS_ADDRESS.

#include "child_process.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace e2e {

class LogindMock {
public:
    static constexpr const char* kPython = "/usr/bin/python3";

    // Why no mock can run on this machine; empty when one can.
    static std::string unavailable()
    {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
            return "no dbus-daemon (Debian package dbus-daemon)";
        ChildProcess probe({kPython, "-c", "import dbusmock, dbus; print('importable')"}, Environment());
        if (!probe.started() || !probe.waitForLine("importable", std::chrono::seconds(20)))
            return "/usr/bin/python3 cannot import dbusmock (Debian package python3-dbusmock)";
        return {};
    }

    explicit LogindMock(const std::filesystem::path& folder) : callLog_(folder / "logind-calls.log")
    {
        const std::string socket = (folder / "system_bus_socket").string();
        daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session",
                                                                          "--nofork", "--print-address=1",
                                                                          "--address=unix:path=" + socket},
                                                 Environment());
        const auto printed = daemon_->waitForLine(
            [](std::string_view line) { return line.substr(0, 10) == "unix:path="; }, std::chrono::seconds(20));
        if (!printed)
            return;
        address_ = daemon_->lines()[*printed];
        mock_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{kPython, "-m", "dbusmock", "--template", "logind", "-l", callLog_.string()},
            Environment().set("DBUS_SYSTEM_BUS_ADDRESS", address_).set("DBUS_SESSION_BUS_ADDRESS", address_));
        // Up once it answers.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!held() && std::chrono::steady_clock::now() < until && mock_->started()) {}
        ready_ = held().has_value();
    }

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

    // The inhibitors held now, each as "what|who|why|mode"; nothing when the mock did not answer.
    std::optional<std::vector<std::string>> held() const
    {
        static constexpr const char* kList =
            "import sys, dbus\n"
            "m = dbus.bus.BusConnection(sys.argv[1]).get_object('org.freedesktop.login1', '/org/freedesktop/login1')\n"
            "for i in m.ListInhibitors(dbus_interface='org.freedesktop.login1.Manager'):\n"
            "    print('held: ' + '|'.join(str(f) for f in i[:4]))\n"
            "print('listed')\n";
        ChildProcess list({kPython, "-c", kList, address_}, Environment());
        if (!list.waitForLine("listed", std::chrono::seconds(20)))
            return std::nullopt;
        std::vector<std::string> inhibitors;
        for (const auto& line : list.lines()) {
            if (line.substr(0, 6) == "held: ")
                inhibitors.push_back(line.substr(6));
        }
        return inhibitors;
    }

    // Waits, at most `bound`, until no inhibitor is held; whether none is.
    bool noneHeldWithin(std::chrono::milliseconds bound) const
    {
        const auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const auto now = held();
            if (now && now->empty())
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
        }
    }

    // The Inhibit calls so far, each as its logged arguments.
    std::vector<std::string> inhibitCalls() const
    {
        std::vector<std::string> calls;
        std::ifstream in(callLog_);
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(" Inhibit ");
            if (at != std::string::npos)
                calls.push_back(line.substr(at + 9));
        }
        return calls;
    }

private:
    std::filesystem::path callLog_;
    std::unique_ptr<ChildProcess> daemon_;
    std::unique_ptr<ChildProcess> mock_;
    std::string address_;
    bool ready_ = false;
};

} // namespace e2e
