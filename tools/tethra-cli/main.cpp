// tethra-cli: a plain host of the bridge library, for diagnosis and for the demo. It loads the
// library by file name as the program does, prints every text the library posts, shows the
// unit's serial number, and can erase the unit and program a file into it.

#include "library_search.h"
#include "serial_number.h"
#include "tethra.h"
#include "tethra_journal.h"

#include "platform/code_pages.h"
#include "platform/library.h"
#include "platform/messages.h"
#include "platform/process.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The pointers take their types from the declarations in the library's header, so a changed
// signature there reaches them without an edit here. They stay null until load has bound them and
// are usable only while the handle is loaded.
struct Library {
    platform::LibraryHandle handle;
    decltype(&::OpenDevice) OpenDevice = nullptr;
    decltype(&::DeviceChangeNotification) DeviceChangeNotification = nullptr;
    decltype(&::SetCodeSize) SetCodeSize = nullptr;
    decltype(&::SendDeviceMessage) SendDeviceMessage = nullptr;
    decltype(&::SendGeneralMessage) SendGeneralMessage = nullptr;
    decltype(&::GetLastSuccessBuffer) GetLastSuccessBuffer = nullptr;
};

// Where the program looks, unless a path is given.
bool load(Library& lib, const std::string& explicitPath, std::string& error)
{
    auto loaded = explicitPath.empty()
        ? updater::tethra::LoadLibraryFrom(platform::programFolder(), updater::tethra::kLibraryFile)
        : platform::loadLibrary(explicitPath);
    if (!loaded) {
        error = loaded.error();
        return false;
    }
    lib.handle = loaded.value();
    // fn is a reference to one of the pointers, so decltype(fn) must lose its reference before it
    // can name the type to cast to.
    const auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(platform::findExport(lib.handle, name));
        if (fn == nullptr)
            error = std::string("export missing: ") + name;
        return fn != nullptr;
    };
    // The chain stops at the first export that is missing, so the error names that one and the
    // later pointers stay null.
    return bind(lib.OpenDevice, "OpenDevice") && bind(lib.DeviceChangeNotification, "DeviceChangeNotification") &&
        bind(lib.SetCodeSize, "SetCodeSize") && bind(lib.SendDeviceMessage, "SendDeviceMessage") &&
        bind(lib.SendGeneralMessage, "SendGeneralMessage") && bind(lib.GetLastSuccessBuffer, "GetLastSuccessBuffer");
}

using ::tethra::journal::kFail;
using ::tethra::journal::kPortOpenOk;
// Texts after "Port Open OK" when the identity read ran: one per request.
constexpr std::size_t kIdentitySteps = 4;

// Tells the wait in main when to stop. The search runs backwards, so a unit opened again starts a
// new count. The distance from the end equals the number of texts after the opening: with "Port
// Open OK" and three texts it is 3 and the wait goes on; a fourth makes it 4 and ends it.
bool identityReadOver(const std::vector<std::string>& posted)
{
    const auto opened = std::find(posted.rbegin(), posted.rend(), kPortOpenOk);
    return opened != posted.rend() && static_cast<std::size_t>(opened - posted.rbegin()) >= kIdentitySteps;
}

// "Port Open OK" followed by four texts, none of them empty or "Fail".
bool identityReadWhole(const std::vector<std::string>& read)
{
    // The size is tested first, so begin() + 1 is never formed on an empty list. A further text
    // after the four steps also makes the read count as not whole.
    return read.size() == 1 + kIdentitySteps && std::none_of(read.begin() + 1, read.end(), [](const std::string& text) {
               return text.empty() || text == kFail;
           });
}

// Used for the partial-read message: an empty step is written out as "(no text)", so its place
// among the steps stays visible.
std::string listed(const std::vector<std::string>& texts)
{
    std::string line;
    for (const auto& text : texts)
        line += (line.empty() ? "" : ", ") + (text.empty() ? std::string("(no text)") : platform::cp949ToUtf8(text));
    return line;
}

// A list of the program's journal: its entries as the program keeps them.
class Journal final : public updater::ui::ListBox {
public:
    void addItem(const std::string& text) override { items_.push_back(text); }
    int count() const override { return static_cast<int>(items_.size()); }
    std::string item(int index) const override
    {
        // An index below 0 or past the last entry gives an empty string instead of reading outside
        // the vector; the test comes before the cast to an unsigned type.
        return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : std::string();
    }
    void clear() override { items_.clear(); }

private:
    std::vector<std::string> items_;
};

// The serial number where the program finds it, read from the journal the program would have
// made of these texts; it has no entry for an empty text.
std::optional<std::string> programSerial(const std::vector<std::string>& posted)
{
    Journal journal;
    for (const auto& text : posted) {
        if (!text.empty())
            journal.addItem(updater::LibraryTextToUtf8(text));
    }
    const auto scan = updater::FindSerialCandidate(journal);
    if (scan.outcome != updater::SerialScan::Outcome::Candidate || !updater::IsEncodedSerial(scan.candidate))
        return std::nullopt;
    return scan.candidate;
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
        // Takes the next argument and moves i past it, so the loop does not read it again as an
        // option; null when the option was the last argument.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--library") {
            const char* v = value();
            if (v == nullptr)
                return std::nullopt;
            options.library = v;
        } else if (arg == "--wait") {
            const char* v = value();
            char* end = nullptr;
            // A missing value becomes -1, and the null test below comes first because end is then
            // still null. "10s" stops at the s and is refused. The limit of 3600 keeps the later
            // product in milliseconds, at most 3600000, within 32 bits.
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
                     options->library.empty() ? updater::tethra::kLibraryFile : options->library.c_str(),
                     error.c_str());
        return 1;
    }

    // Declared before the window, like lib, because the window's callback holds references to
    // both.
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
    // All texts are searched, not just those since the last opening, so a serial number can be
    // found even when the last identity read is partial.
    const auto found = programSerial(posted);
    // base() points one past the element a reverse iterator stands for, so one less is the opening
    // text itself. With "Port Open OK" at index 2, base() is index 3 and the copy starts at 2.
    const std::vector<std::string> read(opened.base() - 1, posted.end());
    // Just a warning: a partial read does not stop the run as long as a serial number was found.
    if (!identityReadWhole(read))
        std::fprintf(stderr, "tethra-cli: partial identity read: %s\n", listed(read).c_str());
    // Returning here keeps erasing and programming away from a unit whose serial number was not
    // read.
    if (!found) {
        std::fprintf(stderr, "tethra-cli: the unit answered, but gave no serial number\n");
        return 1;
    }
    std::printf("serial number: %s (%s)\n", found->c_str(), updater::DecodeSerial(*found).c_str());

    int status = 0;
    // Host to unit, vendor request 11 with index 0x12: the first request of erasing and programming.
    unsigned char request[82] = {0x40, 11, 0, 0, 0x12, 0, 0, 0};
    if (options->erase) {
        // The result is asked for even when the request failed, so the line shows both outcomes.
        // The exit status depends on both calls returning 0; the result text is printed but not
        // judged.
        const bool sent = lib.SendGeneralMessage(request) == 0;
        int zero = 0;
        const bool resultRead = lib.SendDeviceMessage(10, 0, &zero) == 0;
        char result[TETHRA_TEXT_BUFFER_SIZE] = {};
        if (resultRead)
            lib.GetLastSuccessBuffer(result);
        std::printf("erase: %s, result %s\n", sent ? "Success" : "Fail", resultRead ? result : "Fail");
        status |= sent && resultRead ? 0 : 1;
    }
    if (!options->programFile.empty()) {
        int zero = 0;
        // Each step runs only if the one before returned 0, so a failed erase or size leaves the
        // later messages unsent. The erase request is sent here too, so --erase together with
        // --program sends it twice.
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
    // The window goes first, because its callback calls into the library and must not run once the
    // library is unloaded.
    platform::destroyWindow(window);
    platform::freeLibrary(lib.handle);
    return status;
}
