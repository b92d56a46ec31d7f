// halvoran-unitsim: one simulated unit on the simulated bus, steered by signals and by
// command lines on standard input.

#include "unit_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: halvoran-unitsim --bus DIR --serial SERIAL [--name NAME] [--image FILE] [--log FILE]\n"
    "                        [--fail-request N] [--empty-reply N] [--short-writes]\n"
    "                        [--unplug-after-bytes N] [--unplug-after-request N]\n"
    "                        [--trickle-replies MS]\n"
    "SERIAL is the printed form (12A0523) or eight hexadecimal digits (0c410517);\n"
    "eight characters that all are hexadecimal digits are read as the latter.\n"
    "The printed form's character is any byte 0-255: one UTF-8 character of the ANSI code\n"
    "page (Windows-1252, in which bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D are U+0081, U+008D,\n"
    "U+008F, U+0090 and U+009D), or one byte that is no UTF-8 character, taken as it is.\n"
    "So byte 0x81 is, in a shell: $'12\\xc2\\x810523' (U+0081 in UTF-8), $'12\\x810523'\n"
    "(the byte itself) or 0c810517.\n"
    "--empty-reply N answers request N with no data; --trickle-replies MS sends every answer\n"
    "one byte at a time, each after a pause of MS milliseconds.\n"
    "Signals: TERM/INT unplug and quit, USR1 unplugs, HUP plugs back in, USR2 saves the image.\n"
    "Standard input lines: unplug, plug, save, quit.\n"
    "Each plug prints \"ready NAME PORT\", each unplug by a signal or a line \"unplugged NAME\".\n";

struct Arguments {
    unitsim::ServerOptions server;
    unitsim::SerialBytes serial{};
    unitsim::Faults faults;
    std::string logFile;
    bool help = false;
};

template <class Number>
std::optional<Number> parseNumber(std::string_view text, Number max)
{
    // The whole text must be the number: "12x" stops before the end and is refused, as are an
    // empty text, a value too large for the type and one above max.
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

// Returns the arguments, or nothing with `error` set.
std::optional<Arguments> parseArguments(int argc, char** argv, std::string& error)
{
    Arguments arguments;
    std::optional<std::string> serial;
    std::optional<std::string> name;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::optional<std::string> value;
        // Splits at the first equals sign, so "--name=a=b" gives the option --name and the value
        // "a=b". Without one, the value is taken from the next argument further down.
        if (const auto equals = option.find('='); option.starts_with("--") && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
        }
        if (option == "--help" || option == "-h") {
            arguments.help = true;
            return arguments;
        }
        // Handled before the value is fetched, because this option has none and would otherwise
        // swallow the next argument.
        if (option == "--short-writes") {
            arguments.faults.shortWrites = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= argc) {
                error = option.starts_with("--") ? option + " needs a value" : "unexpected argument " + option;
                return std::nullopt;
            }
            value = argv[++i];
        }
        auto request = [&]() -> std::optional<int> {
            const auto number = parseNumber<int>(*value, 255);
            if (!number) {
                error = option + " needs a request number 0..255, not \"" + *value + "\"";
            }
            return number;
        };
        if (option == "--bus") {
            arguments.server.busFolder = *value;
        } else if (option == "--serial") {
            serial = *value;
        } else if (option == "--name") {
            name = *value;
        } else if (option == "--image") {
            arguments.server.imageFile = *value;
        } else if (option == "--log") {
            arguments.logFile = *value;
        } else if (option == "--fail-request") {
            // The assignment stores the number, and the test asks whether there is one, not
            // whether it is zero: request 0 is a valid choice.
            if (!(arguments.faults.failRequest = request())) {
                return std::nullopt;
            }
        } else if (option == "--empty-reply") {
            if (!(arguments.faults.emptyReply = request())) {
                return std::nullopt;
            }
        } else if (option == "--trickle-replies") {
            const auto interval = parseNumber<std::uint32_t>(*value, 600000);
            if (!interval || *interval == 0) {
                error = "--trickle-replies needs a pause of 1..600000 milliseconds, not \"" + *value + "\"";
                return std::nullopt;
            }
            arguments.server.trickleIntervalMs = *interval;
        } else if (option == "--unplug-after-request") {
            if (!(arguments.faults.unplugAfterRequest = request())) {
                return std::nullopt;
            }
        } else if (option == "--unplug-after-bytes") {
            // The type's own maximum is the limit, so a count is refused for its size just when it
            // does not fit. 0 is allowed and unplugs the unit on its first write, before a byte is
            // taken.
            arguments.faults.unplugAfterCodeBytes =
                parseNumber<std::uint64_t>(*value, std::numeric_limits<std::uint64_t>::max());
            if (!arguments.faults.unplugAfterCodeBytes) {
                error = "--unplug-after-bytes needs a byte count, not \"" + *value + "\"";
                return std::nullopt;
            }
        } else {
            error = "unknown option " + option;
            return std::nullopt;
        }
    }
    if (arguments.server.busFolder.empty()) {
        error = "--bus is required";
        return std::nullopt;
    }
    if (!serial) {
        error = "--serial is required";
        return std::nullopt;
    }
    const auto bytes = unitsim::parseSerial(*serial);
    if (!bytes) {
        error = "invalid serial number \"" + *serial + "\": give the printed form (12A0523) or eight hex digits";
        return std::nullopt;
    }
    arguments.serial = *bytes;
    // Two simulators on one bus must not share a file; the serial number tells them apart.
    arguments.server.name = name ? *name : "unit-" + unitsim::hexSerial(arguments.serial);
    if (!unitsim::isValidUnitName(arguments.server.name)) {
        error = "invalid --name \"" + arguments.server.name + "\": use letters, digits, '.', '_' and '-'";
        return std::nullopt;
    }
    return arguments;
}

// The line is printed after plug has succeeded, when the server's port can be named. It is flushed
// because output to a pipe is otherwise held back, and a program waiting for "ready" would not see
// it.
bool plugAndAnnounce(unitsim::UnitServer& server, const std::string& name)
{
    std::string reason;
    if (!server.plug(&reason)) {
        std::fprintf(stderr, "halvoran-unitsim: cannot plug in: %s\n", reason.c_str());
        return false;
    }
    std::printf("ready %s %u\n", name.c_str(), static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    return true;
}

// The line is printed even when the unit was already unplugged, so a repeated unplug still gets
// its answer.
void unplugAndAnnounce(unitsim::UnitServer& server, const std::string& name)
{
    server.unplug();
    std::printf("unplugged %s\n", name.c_str());
    std::fflush(stdout);
}

// Does nothing when already plugged, so a repeated plug gives no second "ready" line. If plugging
// fails, the simulator keeps running and can be told to try again.
void plugBackIn(unitsim::UnitServer& server, const std::string& name)
{
    if (!server.plugged()) {
        plugAndAnnounce(server, name);
    }
}

// A failure is reported on standard error and changes nothing else: the simulator runs on, and the
// exit status is not touched.
void save(const unitsim::UnitServer& server, const Arguments& arguments)
{
    if (arguments.server.imageFile.empty()) {
        std::fprintf(stderr, "halvoran-unitsim: no --image file to save to\n");
    } else if (!server.saveImage()) {
        std::fprintf(stderr, "halvoran-unitsim: cannot save the image to %s\n", arguments.server.imageFile.c_str());
    }
}

enum class Next {
    Run,
    Quit
};

Next runCommand(std::string_view line, unitsim::UnitServer& server, const Arguments& arguments)
{
    // Trailing spaces and carriage returns are dropped, so "plug \r" is read as "plug"; leading
    // spaces before a word are kept and make the command unknown. An empty line is ignored.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    if (line == "quit") {
        return Next::Quit;
    }
    if (line == "unplug") {
        unplugAndAnnounce(server, arguments.server.name);
    } else if (line == "plug") {
        plugBackIn(server, arguments.server.name);
    } else if (line == "save") {
        save(server, arguments);
    } else if (!line.empty()) {
        std::fprintf(stderr, "halvoran-unitsim: unknown command \"%.*s\"\n", static_cast<int>(line.size()),
                     line.data());
    }
    return Next::Run;
}

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    const auto arguments = parseArguments(argc, argv, error);
    if (!arguments) {
        std::fprintf(stderr, "halvoran-unitsim: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (arguments->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // Signals arrive as data on a descriptor, before any thread exists to catch them instead.
    sigset_t signals;
    sigemptyset(&signals);
    // Left unblocked, each of these would by default end the process instead of waiting to be
    // read. Threads started later inherit the blocked mask.
    for (const int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) {
        sigaddset(&signals, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "halvoran-unitsim: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    FILE* log = stderr;
    // fopen runs only when a log file was named; otherwise log stays stderr. Appending keeps the
    // lines of earlier runs.
    if (!arguments->logFile.empty() && (log = std::fopen(arguments->logFile.c_str(), "a")) == nullptr) {
        std::fprintf(stderr, "halvoran-unitsim: cannot open the log %s: %s\n", arguments->logFile.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // The unit logs some lines outside its own lock, so this mutex keeps lines from different
    // threads apart. The logger holds a reference to it and a copy of the log pointer, which is
    // why the logger is removed before the log is closed.
    std::mutex logMutex;
    auto unit = std::make_shared<unitsim::SimulatedUnit>(arguments->serial, arguments->faults);
    unit->setLogger([log, &logMutex](const std::string& line) {
        std::lock_guard lock(logMutex);
        std::fprintf(log, "%s\n", line.c_str());
        std::fflush(log);
    });

    int status = 0;
    {
        // The inner block destroys the server before the logger is removed and the log closed, so
        // lines the unit logs during the server's shutdown still have an open log.
        unitsim::UnitServer server(unit, arguments->server);
        if (!plugAndAnnounce(server, arguments->server.name)) {
            return 1;
        }
        // Standard input is optional: at its end (or without one) only signals steer.
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Holds the input after the last newline, since a command may arrive in pieces over
        // several reads.
        std::string pending;
        bool quit = false;
        while (!quit) {
            // Waits without a time limit. An interrupted wait is repeated; another error leaves
            // the loop, and the unplug and save below still run.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                // One signal is taken per pass; if more are pending, the descriptor stays readable
                // and the next poll returns at once.
                if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
                        quit = true;
                    } else if (info.ssi_signo == SIGUSR1) {
                        unplugAndAnnounce(server, arguments->server.name);
                    } else if (info.ssi_signo == SIGHUP) {
                        plugBackIn(server, arguments->server.name);
                    } else if (info.ssi_signo == SIGUSR2) {
                        save(server, *arguments);
                    }
                }
            }
            // Other events than POLLIN count too, because a closed pipe can report a hang-up
            // alone. Input that is not open gives POLLNVAL and is treated as ended without a read.
            if (!quit && fds[1].revents != 0) {
                char buffer[256] = {};
                const ssize_t n = (fds[1].revents & POLLNVAL) ? 0 : ::read(STDIN_FILENO, buffer, sizeof buffer);
                // EINTR and EAGAIN mean that a later read may succeed, so they do not end the
                // input. poll skips a negative descriptor and clears its events, so this branch is
                // not entered again once the input has ended.
                if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) {
                    fds[1].fd = -1; // end of input: stop reading, keep running
                }
                // A failed read gives -1, which would become a huge size; it is raised to 0 so
                // nothing is added.
                pending.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
                // Runs each complete line: from "plug\nsa" it runs plug and keeps "sa" for the
                // next read. The line is erased after it has run, because the command is a view
                // into pending.
                for (std::size_t end; !quit && (end = pending.find('\n')) != std::string::npos;) {
                    quit = runCommand(std::string_view(pending).substr(0, end), server, *arguments) == Next::Quit;
                    pending.erase(0, end + 1);
                }
            }
        }
        server.unplug();
        if (!arguments->server.imageFile.empty() && !server.saveImage()) {
            std::fprintf(stderr, "halvoran-unitsim: cannot save the image to %s\n",
                         arguments->server.imageFile.c_str());
            // Unlike the save command, a failed save at the end makes the exit status 1.
            status = 1;
        }
    }
    unit->setLogger({});
    if (log != stderr) {
        std::fclose(log);
    }
    ::close(signalFd);
    return status;
}
