// halvoran-updateserver: the reference update server on the loopback address, until it gets
// INT or TERM.

#include "update_server.h"

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Turns the command line into server options, runs the server and stays until a signal ends it.
// The options pass through three steps in order: parsing, then the salt, then the server, which
// takes them over by move, so everything has to be set before it is constructed. Errors travel as
// a text beside an empty optional, and main prints them on standard error. The exit status tells
// callers what happened: 2 for bad arguments or no salt, 1 when the server cannot start, 0 after
// help or a signalled stop.
constexpr const char* kUsage =
    "usage: halvoran-updateserver [--port N] [--prefix PATH] [--answers DIR] [--generate N]\n"
    "                             [--salt-file FILE] [--fault NAME] [--trickle-interval MS]\n"
    "Answers GET PATH/HalvoranCheck.cfm?z=TOKEN&s=SERIAL&b=R&o=LANGUAGE on 127.0.0.1.\n"
    "  --port N        port to listen on; 0 (the default) takes a free one. Once ready, the\n"
    "                  server prints \"listening PORT\" on standard output.\n"
    "  --prefix PATH   leading path before /HalvoranCheck.cfm\n"
    "  --answers DIR   DIR/SERIAL.txt is the answer for SERIAL, sent as it is\n"
    "  --generate N    serial numbers without a file get N lines of 13 numbers 0..255,\n"
    "                  the same for the same serial number\n"
    "  --salt-file F   the request salt is the first line of F; without it, the salt is\n"
    "                  taken from HALVORAN_REQUEST_SALT\n"
    "  --fault NAME    every answer gets the fault NAME:\n"
    "                    cut        announces the full length, sends half, closes\n"
    "                    stall      announces the full length, sends half, goes silent\n"
    "                    slow       sends the answer in small pieces with pauses\n"
    "                    trickle    sends the answer one byte at a time, a pause before each\n"
    "                    unframed   announces no length and no chunks, sends the lines up to\n"
    "                               the last line end before the middle, closes\n"
    "                    overlong   announces the length of the lines up to the last line end\n"
    "                               before the middle, sends the whole answer, closes: a\n"
    "                               client that trusts the length keeps a half that looks whole\n"
    "                    html       an HTML error page with status 500 in place of the answer\n"
    "                    empty      an empty answer\n"
    "                    malformed  data lines with 256, a word, and a line one number short\n"
    "                    huge       a valid data answer of 70 MiB (73400320 bytes) or a little\n"
    "                               more, generated lines over and over, with its length,\n"
    "                               in place of the answer\n"
    "                  A request can ask for a fault for itself with the extra query key\n"
    "                  &fault=NAME (for tests; the program never sends it).\n"
    "  --trickle-interval MS  the pause before each byte of the trickle fault (250)\n"
    "Unknown serial numbers get a message whose first line holds \"Serial\"; a wrong token\n"
    "gets \"Error: ...\". Each request served is logged on standard error as one line.\n";

// The salt inside the server options stays empty after parsing; main fills it in from loadSalt.
// With help set, parsing stopped early and the other fields may be incomplete.
struct Arguments {
    updateserver::ServerOptions server;
    std::optional<std::string> saltFile;
    bool help = false;
};

// Accepts the text only when all of it is a decimal number up to max. from_chars takes no leading
// space or sign and stops at the first other character, so "80x" fails because the end is not
// reached, and a number too large for unsigned fails through the error code.
std::optional<unsigned> parseUnsigned(std::string_view text, unsigned max)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

// Reads the options from left to right; a repeated one overwrites the earlier value. The first
// mistake ends parsing, with its text in error.
std::optional<Arguments> parseArguments(int argc, char** argv, std::string& error)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Checked before a value is looked for, since help takes none. Later arguments are not
        // examined, but a mistake before it is still reported.
        if (option == "--help" || option == "-h") {
            arguments.help = true;
            return arguments;
        }
        std::string value;
        // Splits at the first equals sign: "--port=8080" gives the value "8080" and the option
        // "--port", and a value may hold further equals signs. The value has to be copied out
        // before the option is cut short.
        if (const auto equals = option.find('='); option.starts_with("--") && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
        } else if (i + 1 < argc) {
            // The next argument is consumed whatever it looks like, so "--prefix --help" makes
            // "--help" the prefix.
            value = argv[++i];
        } else {
            error = option;
            error += " needs a value";
            return std::nullopt;
        }
        // Returns nullopt so that a branch can set the error and leave in one statement.
        const auto invalid = [&](const char* expected) {
            error = option;
            error += " needs ";
            error += expected;
            error += ", not \"";
            error += value;
            error += '"';
            return std::nullopt;
        };
        if (option == "--port") {
            // The limit makes the narrowing to 16 bits below lossless.
            const auto port = parseUnsigned(value, 65535);
            if (!port) {
                return invalid("a port number 0..65535");
            }
            arguments.server.port = static_cast<std::uint16_t>(*port);
        } else if (option == "--prefix") {
            arguments.server.prefix = value;
        } else if (option == "--answers") {
            arguments.server.answers.folder = value;
        } else if (option == "--generate") {
            arguments.server.answers.generateLines = parseUnsigned(value, 10'000'000);
            // Tests whether a number was parsed, not its size: "--generate 0" passes and is kept
            // as a set count of 0.
            if (!arguments.server.answers.generateLines) {
                return invalid("a line count");
            }
        } else if (option == "--salt-file") {
            arguments.saltFile = value;
        } else if (option == "--fault") {
            const auto fault = updateserver::faultNamed(value);
            if (!fault) {
                return invalid("cut, stall, slow, trickle, unframed, overlong, html, empty, malformed, huge or none");
            }
            arguments.server.fault = *fault;
        } else if (option == "--trickle-interval") {
            const auto interval = parseUnsigned(value, 3'600'000);
            // Zero is refused as well, so there is a real pause before each byte.
            if (!interval || *interval == 0) {
                return invalid("a pause in milliseconds, 1..3600000");
            }
            arguments.server.trickleInterval = std::chrono::milliseconds(*interval);
        } else {
            error = "unknown option ";
            error += option;
            return std::nullopt;
        }
    }
    return arguments;
}

// The salt from its file or the environment. Nothing here ever shows it.
std::optional<std::string> loadSalt(const Arguments& arguments, std::string& error)
{
    std::string salt;
    // A named file takes precedence over the environment, and a failure to read it is an error
    // rather than a reason to fall back.
    if (arguments.saltFile) {
        std::ifstream in(*arguments.saltFile, std::ios::binary);
        // An empty file fails here; a file whose first line is blank passes and is caught by the
        // empty check further down.
        if (!in || !std::getline(in, salt)) {
            error = "cannot read the salt file ";
            error += *arguments.saltFile;
            return std::nullopt;
        }
        // getline removes only the line feed, so a file with CRLF line ends would otherwise leave
        // a carriage return in the salt and change every token.
        if (!salt.empty() && salt.back() == '\r') {
            salt.pop_back();
        }
    } else if (const char* fromEnvironment = std::getenv("HALVORAN_REQUEST_SALT")) {
        salt = fromEnvironment;
    }
    if (salt.empty()) {
        error = "no salt: give --salt-file FILE or set HALVORAN_REQUEST_SALT";
        return std::nullopt;
    }
    return salt;
}

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    auto arguments = parseArguments(argc, argv, error);
    if (!arguments) {
        std::fprintf(stderr, "halvoran-updateserver: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (arguments->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    auto salt = loadSalt(*arguments, error);
    if (!salt) {
        std::fprintf(stderr, "halvoran-updateserver: %s\n", error.c_str());
        return 2;
    }
    arguments->server.salt = std::move(*salt);
    // Static, so the log function can use it without a capture and it outlives the server. The
    // lock keeps lines from different server threads from running concurrently.
    static std::mutex logMutex;
    arguments->server.log = [](const std::string& line) {
        std::lock_guard lock(logMutex);
        std::fprintf(stderr, "%s\n", line.c_str());
    };

    // Blocked before the server's threads exist, so that they inherit the block and the
    // signals wait for sigwait here.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    signal(SIGPIPE, SIG_IGN); // a client that leaves early is no reason to end

    updateserver::UpdateServer server(std::move(arguments->server));
    std::string reason;
    if (!server.start(&reason)) {
        std::fprintf(stderr, "halvoran-updateserver: %s\n", reason.c_str());
        return 1;
    }
    // Printed only after start has succeeded, when port() holds the port really bound, even if 0
    // was asked for.
    std::printf("listening %u\n", static_cast<unsigned>(server.port()));
    // Standard output to a pipe is usually buffered in full, so without the flush a script waiting
    // for this line could wait until the server ends.
    std::fflush(stdout);

    int received = 0;
    sigwait(&endSignals, &received);
    // Wakes stalled and paused answers and joins the server's thread; the destructor's second stop
    // then finds no thread to join.
    server.stop();
    return 0;
}
