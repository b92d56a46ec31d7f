#pragma once

// The program as a user runs it: the reference update server, a simulated unit on the simulated
// bus and the program itself, each a process of its own, watched through the program's --verbose
// events and the unit's request log.

#include "child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace fs = std::filesystem;

inline constexpr const char* kSerial = "12A0523";
// Every wait and timer of the program at a tenth: a run takes a second or two. The windows a
// test acts in stay wide enough for a loaded sanitized run to react in: 100 ms between erase
// and program, 700 ms of pause after a run (still longer than the bus's 200 ms poll, so a unit
// pulled out then is seen before the program waits again). At 0.02 they would be 20 and 140 ms.
// A test may give the program a scale of its own in the environment it passes.
inline constexpr const char* kTimeScale = "0.1";
// Long enough for a tick of the watch loop, the run's waits and its message time, with room.
inline constexpr auto kRunBound = 60s;
inline constexpr const char* kSuccess = "status: Download complete, please disconnect the Halvoran from the PC. "
                                        "The software will close automatically. ";
inline constexpr const char* kFailure = "status: Update failed, Reconnect Halvoran";

inline bool startsWith(std::string_view line, std::string_view head)
{
    return line.substr(0, head.size()) == head;
}

// The records the unit must end up holding: each 13 numbers of the answer in their order, with
// a zero byte between the eleventh and the twelfth. Written apart from the program's converter.
inline std::vector<std::uint8_t> unitRecords(const std::string& answer)
{
    std::vector<int> numbers;
    std::string number;
    for (const char c : answer + "\n") {
        if (c == ',' || c == '\n') {
            if (number.find_first_not_of(" \r") != std::string::npos)
                numbers.push_back(std::stoi(number));
            number.clear();
        } else {
            number += c;
        }
    }
    std::vector<std::uint8_t> records;
    for (std::size_t i = 0; i + 13 <= numbers.size(); i += 13) {
        for (std::size_t j = 0; j < 13; ++j) {
            if (j == 11)
                records.push_back(0);
            records.push_back(static_cast<std::uint8_t>(numbers[i + j]));
        }
    }
    return records;
}

// A loopback port that is bound but never listens: a connection to it is refused, and no other
// process can take it while the test holds it.
class ClosedPort {
public:
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

class UpdateRunFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("halvoran-e2e-run-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        for (const char* sub : {"bus", "work", "config", "cache", "state", "bin"})
            fs::create_directories(folder_ / sub);
        std::ofstream(folder_ / "registry.reg") << "REGEDIT4\n\n"
                                                   "[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n"
                                                   "\"Language\"=dword:00000000\n"
                                                   "\"FileSize\"=dword:0001d4c0\n";
        // The program ends at once when another process of its name runs, and the cases run side
        // by side: each runs the same program file under a name of its own, with the libraries
        // it finds beside itself.
        const fs::path program(PROGRAM_PATH);
        fs::copy_file(program, folder_ / "bin" / "updater-under-test");
        for (const char* library : {"libtethra.so", "libhalvoran-platform.so", "libhalvoran-http.so"})
            fs::create_symlink(program.parent_path() / library, folder_ / "bin" / library);
    }

    void TearDown() override
    {
        if (HasFailure() && program_) {
            std::cout << "--- the program's lines\n";
            for (const auto& line : program_->lines())
                std::cout << line << '\n';
            std::cout << "--- the unit's log\n";
            for (const auto& line : unitLog())
                std::cout << line << '\n';
        }
        // Nothing here is about how the program ends, and a TERM waits for its current wait.
        if (program_)
            program_->stop(SIGKILL);
        program_.reset();
        unit_.reset();
        server_.reset();
        fs::remove_all(folder_);
    }

    // The salt goes to the server and the program through their environment only.
    static constexpr const char* kRequestSalt = "HalvoranE2eTestSalt0023";
    static Environment withSalt() { return Environment().set("HALVORAN_REQUEST_SALT", kRequestSalt); }

    void startServer(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {UPDATESERVER_PATH, "--port", "0"});
        server_ = std::make_unique<ChildProcess>(arguments, withSalt());
        ASSERT_TRUE(server_->started());
        const auto ready =
            server_->waitForLine([](std::string_view line) { return startsWith(line, "listening "); }, 10s);
        ASSERT_TRUE(ready) << "the update server did not start";
        updateUrl_ = "http://127.0.0.1:" + server_->lines()[*ready].substr(10);
    }

    void startUnit(std::vector<std::string> faults = {})
    {
        std::vector<std::string> arguments{UNITSIM_PATH,
                                           "--bus",
                                           (folder_ / "bus").string(),
                                           "--name",
                                           "e2e",
                                           "--serial",
                                           kSerial,
                                           "--image",
                                           (folder_ / "image").string(),
                                           "--log",
                                           (folder_ / "unit.log").string()};
        arguments.insert(arguments.end(), faults.begin(), faults.end());
        unit_ = std::make_unique<ChildProcess>(arguments, Environment());
        ASSERT_TRUE(unit_->started());
        ASSERT_TRUE(unit_->waitForLine([](std::string_view line) { return startsWith(line, "ready "); }, 10s))
            << "the simulated unit did not start";
    }

    // The mutex scope this test process got from the test main goes on to the program, and a
    // runtime folder of the test's own keeps its door for a second start apart from others'.
    void startProgram(Environment environment = withSalt())
    {
        if (!environment.has("XDG_RUNTIME_DIR")) {
            fs::create_directories(folder_ / "run");
            fs::permissions(folder_ / "run", fs::perms::owner_all);
            environment.set("XDG_RUNTIME_DIR", (folder_ / "run").string());
        }
        if (!updateUrl_.empty())
            environment.set("HALVORAN_UPDATE_URL", updateUrl_);
        if (!environment.has("HALVORAN_TIME_SCALE"))
            environment.set("HALVORAN_TIME_SCALE", kTimeScale);
        environment.set("HALVORAN_SIM_BUS", (folder_ / "bus").string())
            .set("HALVORAN_REGISTRY", (folder_ / "registry.reg").string())
            .set("HALVORAN_WORK_DIR", (folder_ / "work").string())
            .set("XDG_CONFIG_HOME", (folder_ / "config").string())
            .set("XDG_CACHE_HOME", (folder_ / "cache").string())
            .set("XDG_STATE_HOME", (folder_ / "state").string())
            .set("QT_QPA_PLATFORM", "offscreen")
            .unset("HALVORAN_SIM_BUS_POLL");
        program_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{(folder_ / "bin" / "updater-under-test").string(), "--verbose"}, environment);
        ASSERT_TRUE(program_->started());
    }

    std::optional<std::size_t> awaitProgram(std::string_view exact, std::size_t from = 0)
    {
        return program_->waitForLine(exact, kRunBound, from);
    }
    std::optional<std::size_t> awaitProgramPart(std::string_view part, std::size_t from = 0)
    {
        return program_->waitForLine([part](std::string_view line) { return line.find(part) != line.npos; }, kRunBound,
                                     from);
    }
    bool programSaid(std::string_view part) const
    {
        for (const auto& line : program_->lines())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::string> unitLog() const
    {
        std::ifstream in(folder_ / "unit.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool unitGotRequest(int request) const
    {
        const std::string field = " request=" + std::to_string(request) + " ";
        for (const auto& line : unitLog())
            if (startsWith(line, "C ") && line.find(field) != std::string::npos)
                return true;
        return false;
    }
    bool unitGotCode() const
    {
        for (const auto& line : unitLog())
            if (startsWith(line, "W "))
                return true;
        return false;
    }
    // The unit saves what it holds when it quits.
    std::vector<std::uint8_t> stopUnitAndReadImage()
    {
        const auto status = unit_->stop(SIGTERM);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        std::ifstream in(folder_ / "image", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path folder_;
    std::string updateUrl_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> unit_;
    std::unique_ptr<ChildProcess> program_;
};

inline std::vector<int> progressValues(const std::vector<std::string>& lines, std::size_t from, std::size_t to)
{
    std::vector<int> values;
    for (std::size_t i = from; i < to && i < lines.size(); ++i)
        if (startsWith(lines[i], "progress: "))
            values.push_back(std::stoi(lines[i].substr(10)));
    return values;
}

inline std::string joined(const std::vector<int>& values)
{
    std::ostringstream out;
    for (const int value : values)
        out << value << ' ';
    return out.str();
}

} // namespace e2e
