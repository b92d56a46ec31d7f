// tethra-cli: a plain host of the bridge library, for diagnosis and for the demo. It loads the
// library by file name as the program does, prints every text the library posts, shows the
// unit's serial number, and can erase the unit and program a file into it.

#include "tethra.h"

#include "platform/code_pages.h"
#include "platform/messages.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kLibraryFile = "libtethra.so";

struct Library {
    void* handle = nullptr;
    decltype(&::OpenDevice) OpenDevice = nullptr;
    decltype(&::DeviceChangeNotification) DeviceChangeNotification = nullptr;
    decltype(&::SetCodeSize) SetCodeSize = nullptr;
    decltype(&::SendDeviceMessage) SendDeviceMessage = nullptr;
    decltype(&::SendGeneralMessage) SendGeneralMessage = nullptr;
    decltype(&::GetLastSuccessBuffer) GetLastSuccessBuffer = nullptr;
};

std::string ownFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string text(path, static_cast<std::size_t>(n));
    return text.substr(0, text.rfind('/') + 1);
}

// The program's folder first, then the library folder of its installation, then the system's
// search path. The installation's folder is named outright: under a sanitizer, whose dlopen
// hook becomes the caller, our run path would not be searched.
bool load(Library& lib, const std::string& explicitPath, std::string& error)
{
    std::vector<std::string> candidates;
    if (!explicitPath.empty()) {
        candidates.push_back(explicitPath);
    } else {
        candidates.push_back(ownFolder() + kLibraryFile);
        candidates.push_back(ownFolder() + HALVORAN_LIBRARY_FOLDER_FROM_PROGRAM + "/" + kLibraryFile);
        candidates.push_back(kLibraryFile);
    }
    for (const auto& candidate : candidates) {
        lib.handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib.handle != nullptr)
            break;
        error = ::dlerror();
    }
    if (lib.handle == nullptr)
        return false;
    const auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib.handle, name));
        if (fn == nullptr)
            error = std::string("export missing: ") + name;
        return fn != nullptr;
    };
    return bind(lib.OpenDevice, "OpenDevice") && bind(lib.DeviceChangeNotification, "DeviceChangeNotification") &&
        bind(lib.SetCodeSize, "SetCodeSize") && bind(lib.SendDeviceMessage, "SendDeviceMessage") &&
        bind(lib.SendGeneralMessage, "SendGeneralMessage") && bind(lib.GetLastSuccessBuffer, "GetLastSuccessBuffer");
}

int hexPair(const std::string& text, std::size_t at)
{
    return std::stoi(text.substr(at, 2), nullptr, 16);
}

// 0c410517 -> 12A0523: a number, a character, two two-digit numbers.
std::string printedSerial(const std::string& hex)
{
    if (hex.size() != 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return "?";
    char tail[8];
    std::snprintf(tail, sizeof tail, "%02d%02d", hexPair(hex, 4), hexPair(hex, 6));
    const std::string letter = platform::windows1252ToUtf8(std::string(1, static_cast<char>(hexPair(hex, 2))));
    return std::to_string(hexPair(hex, 0)) + letter + tail;
}

constexpr const char* kPortOpenOk = "Port Open OK";
// Texts after "Port Open OK" when the identity read ran: one per request.
constexpr std::size_t kIdentitySteps = 4;

bool identityReadOver(const std::vector<std::string>& posted)
{
    const auto opened = std::find(posted.rbegin(), posted.rend(), kPortOpenOk);
    return opened != posted.rend() && static_cast<std::size_t>(opened - posted.rbegin()) >= kIdentitySteps;
}

// "Port Open OK" followed by four texts, none of them empty or "Fail".
bool identityReadWhole(const std::vector<std::string>& read)
{
    return read.size() == 1 + kIdentitySteps && std::none_of(read.begin() + 1, read.end(), [](const std::string& text) {
               return text.empty() || text == "Fail";
           });
}

std::string listed(const std::vector<std::string>& texts)
{
    std::string line;
    for (const auto& text : texts)
        line += (line.empty() ? "" : ", ") + (text.empty() ? std::string("(no text)") : platform::cp949ToUtf8(text));
    return line;
}

bool isEncodedSerial(const std::string& text)
{
    return text.size() == 8 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// The serial number where the program finds it: from the newest text back, none after a "Fail";
// three texts after "Port Open OK", or eight characters followed by "00". The program's journal
// has no entry for an empty text, so neither has the one searched here.
std::optional<std::string> programSerial(const std::vector<std::string>& posted)
{
    std::vector<std::string> journal;
    std::copy_if(posted.begin(), posted.end(), std::back_inserter(journal),
                 [](const auto& text) { return !text.empty(); });
    for (std::size_t i = journal.size(); i-- > 0;) {
        std::string candidate;
        if (journal[i] == "Fail")
            return std::nullopt;
        if (journal[i] == kPortOpenOk)
            candidate = i + 3 < journal.size() ? journal[i + 3] : "";
        else if (journal[i].size() == 8 && i + 1 < journal.size() && journal[i + 1] == "00")
            candidate = journal[i];
        else
            continue;
        return isEncodedSerial(candidate) ? std::optional(candidate) : std::nullopt;
    }
    return std::nullopt;
}

struct Options {
    std::string library;
    int waitSeconds = 10;
    bool erase = false;
    std::string programFile;
    bool watch = false;
};

void usage()
{
    std::fprintf(stderr,
                 "usage: tethra-cli [--library PATH] [--wait SECONDS] [--erase] [--program FILE] [--watch]\n"
                 "Opens the connected unit, prints every text the library posts and the unit's serial\n"
                 "number; --erase erases the unit, --program writes FILE into it, --watch keeps\n"
                 "printing texts until interrupted.\n");
}

std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--library") {
            const char* v = value();
            if (v == nullptr)
                return std::nullopt;
            options.library = v;
        } else if (arg == "--wait") {
            const char* v = value();
            char* end = nullptr;
            const long seconds = v != nullptr ? std::strtol(v, &end, 10) : -1;
            if (v == nullptr || *end != '\0' || seconds < 0 || seconds > 3600)
                return std::nullopt;
            options.waitSeconds = static_cast<int>(seconds);
        } else if (arg == "--erase") {
            options.erase = true;
        } else if (arg == "--program") {
            const char* v = value();
            if (v == nullptr)
                return std::nullopt;
            options.programFile = v;
        } else if (arg == "--watch") {
            options.watch = true;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

volatile std::sig_atomic_t gInterrupted = 0;

} // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    Library lib;
    std::string error;
    if (!load(lib, options->library, error)) {
        std::fprintf(stderr, "tethra-cli: cannot load %s: %s\n",
                     options->library.empty() ? kLibraryFile : options->library.c_str(), error.c_str());
        return 1;
    }

    std::vector<std::string> posted;
    const platform::WindowHandle window =
        platform::createWindow([&](platform::WindowHandle, std::uint32_t message, platform::WParam w,
                                   platform::LParam l) -> platform::MessageResult {
            if (message == TETHRA_TEXT_MESSAGE) {
                char buffer[TETHRA_TEXT_BUFFER_SIZE] = {};
                // A read that gave no bytes is posted with an empty buffer: kept as an empty
                // entry, so that every step of the identity read is counted.
                const bool taken = lib.GetLastSuccessBuffer(buffer) == 0;
                posted.emplace_back(taken ? buffer : "");
                if (taken) {
                    std::printf("%s\n", platform::cp949ToUtf8(buffer).c_str());
                    std::fflush(stdout);
                }
            } else if (message == platform::WM_DEVICECHANGE) {
                lib.DeviceChangeNotification(static_cast<std::uint32_t>(w), l);
            }
            return 0;
        });

    lib.OpenDevice(window);
    platform::dispatchUntil([&] { return identityReadOver(posted); },
                            static_cast<std::uint32_t>(options->waitSeconds) * 1000);
    const auto opened = std::find(posted.rbegin(), posted.rend(), kPortOpenOk);
    if (opened == posted.rend()) {
        std::fprintf(stderr, "tethra-cli: no unit answered within %d s\n", options->waitSeconds);
        return 1;
    }
    const auto found = programSerial(posted);
    const std::vector<std::string> read(opened.base() - 1, posted.end());
    if (!identityReadWhole(read))
        std::fprintf(stderr, "tethra-cli: partial identity read: %s\n", listed(read).c_str());
    if (!found) {
        std::fprintf(stderr, "tethra-cli: the unit answered, but gave no serial number\n");
        return 1;
    }
    std::printf("serial number: %s (%s)\n", found->c_str(), printedSerial(*found).c_str());

    int status = 0;
    // Host to unit, vendor request 11 with index 0x12: the first request of erasing and programming.
    unsigned char request[82] = {0x40, 11, 0, 0, 0x12, 0, 0, 0};
    if (options->erase) {
        const bool sent = lib.SendGeneralMessage(request) == 0;
        int zero = 0;
        const bool read = lib.SendDeviceMessage(10, 0, &zero) == 0;
        char result[TETHRA_TEXT_BUFFER_SIZE] = {};
        if (read)
            lib.GetLastSuccessBuffer(result);
        std::printf("erase: %s, result %s\n", sent ? "Success" : "Fail", read ? result : "Fail");
        status |= sent && read ? 0 : 1;
    }
    if (!options->programFile.empty()) {
        int zero = 0;
        const bool ok = lib.SendGeneralMessage(request) == 0 && lib.SetCodeSize(options->programFile.c_str()) == 0 &&
            lib.SendDeviceMessage(13, 0, &zero) == 0 && lib.SendDeviceMessage(14, 0, &zero) == 0;
        std::printf("program: %s\n", ok ? "Success" : "Fail");
        status |= ok ? 0 : 1;
    }
    if (options->watch) {
        std::signal(SIGINT, [](int) { gInterrupted = 1; });
        std::signal(SIGTERM, [](int) { gInterrupted = 1; });
        while (gInterrupted == 0)
            platform::dispatchUntil([] { return gInterrupted != 0; }, 1000);
    }
    std::fflush(stdout);
    platform::destroyWindow(window);
    ::dlclose(lib.handle);
    return status;
}
