// The library as the program sees it: loaded by file name, reached through its seven exports.

#include "fake_unit_backend.h"
#include "simulated_unit.h"
#include "tethra.h"

#include "platform/files.h"
#include "platform/library.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#ifdef _WIN32
#include <filesystem>
#include <fstream>
#endif

using namespace testsupport;

namespace {

// Loads the library at run time and holds a pointer to each of its exports. The pointer types come
// from the declarations in the header, so a changed signature shows up when the tests are
// compiled. The pointers are valid only while handle is set: unload() clears the handle but not
// them, so code that may run during an unload has to look at handle first.
struct Library {
    void* handle = nullptr;
    std::string error;
    decltype(&::OpenDevice) OpenDevice = nullptr;
    decltype(&::DeviceChangeNotification) DeviceChangeNotification = nullptr;
    decltype(&::SetFileSize) SetFileSize = nullptr;
    decltype(&::SetCodeSize) SetCodeSize = nullptr;
    decltype(&::SendDeviceMessage) SendDeviceMessage = nullptr;
    decltype(&::SendGeneralMessage) SendGeneralMessage = nullptr;
    decltype(&::GetLastSuccessBuffer) GetLastSuccessBuffer = nullptr;

    bool load()
    {
        const auto loaded = platform::loadLibrary(TETHRA_LIBRARY_PATH);
        if (!loaded) {
            error = loaded.error();
            return false;
        }
        handle = loaded.value().value;
        // Looks up one export and casts it to the type of the pointer it is stored in. The
        // reference has to be stripped, since fn is bound by reference.
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(platform::findExport({handle}, name));
            return fn != nullptr;
        };
        // Stops at the first name that is not found. The handle is set by then, so unload() can
        // still free the library after such a failure.
        return bind(OpenDevice, "OpenDevice") && bind(DeviceChangeNotification, "DeviceChangeNotification") &&
            bind(SetFileSize, "SetFileSize") && bind(SetCodeSize, "SetCodeSize") &&
            bind(SendDeviceMessage, "SendDeviceMessage") && bind(SendGeneralMessage, "SendGeneralMessage") &&
            bind(GetLastSuccessBuffer, "GetLastSuccessBuffer");
    }
    void unload()
    {
        // Cleared first: the window ignores texts that arrive while the library unloads.
        void* loaded = handle;
        handle = nullptr;
        // The check makes a second unload() harmless, as when a test has unloaded the library
        // itself and TearDown follows.
        if (loaded != nullptr)
            platform::freeLibrary({loaded});
    }
};

class Exports : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = FakeUnitBackend::attach();
        ASSERT_TRUE(lib.load()) << lib.error;
        window = platform::createWindow([this](platform::WindowHandle, std::uint32_t message, platform::WParam w,
                                               platform::LParam l) -> platform::MessageResult {
            // Without a loaded library the export pointers lead nowhere, so messages that arrive
            // before loading or during unload() are dropped.
            if (lib.handle == nullptr)
                return 0;
            // While the callback is set, texts go to it alone: they are neither taken nor entered
            // in the journal.
            if (message == TETHRA_TEXT_MESSAGE && whileUnloading) {
                whileUnloading(window);
            } else if (message == TETHRA_TEXT_MESSAGE) {
                char buffer[TETHRA_TEXT_BUFFER_SIZE];
                if (lib.GetLastSuccessBuffer(buffer) == 0)
                    journal.emplace_back(buffer);
            } else if (message == platform::WM_DEVICECHANGE) {
                lib.DeviceChangeNotification(static_cast<std::uint32_t>(w), l);
            }
            return 0;
        });
    }
    void TearDown() override
    {
        // The library goes first, with window and backend still in place: its unload can still
        // send texts to the window, and it closes the device handle at the backend.
        lib.unload();
        platform::destroyWindow(window);
        platform::detachBackend(backend);
    }

    Library lib;
    std::shared_ptr<FakeUnitBackend> backend;
    platform::WindowHandle window = 0;
    std::vector<std::string> journal;
    // Set: what the window does on a text instead of taking it.
    std::function<void(platform::WindowHandle)> whileUnloading;
};

TEST_F(Exports, ResultsBeforeAnyUnit)
{
    char buffer[30];
    // The fill shows that a refused call leaves all 30 bytes of the caller's buffer alone.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(lib.GetLastSuccessBuffer(buffer), -1);
    EXPECT_EQ(std::string(buffer, 30), std::string(30, '#'));

    EXPECT_EQ(lib.OpenDevice(0xFFFFFFFFu), -1);
    EXPECT_EQ(lib.SetCodeSize(""), -1);
    // Naming a path succeeds without a unit and without such a file, since the file is not looked
    // at here.
    EXPECT_EQ(lib.SetFileSize("anything"), 0);
    EXPECT_EQ(lib.SendGeneralMessage(nullptr), -1);
    EXPECT_EQ(lib.DeviceChangeNotification(0x8004, 0), 0);
    for (int code : {4, 9, 12, 15})
        EXPECT_EQ(lib.SendDeviceMessage(code, 0, nullptr), -1);

    // No device open yet: a read fails and leaves "Fail" for the caller.
    int zero = 0;
    EXPECT_EQ(lib.SendDeviceMessage(10, 0, &zero), -1);
    ASSERT_EQ(lib.GetLastSuccessBuffer(buffer), 0);
    EXPECT_STREQ(buffer, "Fail");
}

TEST_F(Exports, EraseAndProgramAsTheProgramDoes)
{
    auto unit = std::make_shared<unitsim::SimulatedUnit>(*unitsim::parseSerial("12A0523"));
    backend->plug("u", unit, false);
    EXPECT_EQ(lib.OpenDevice(window), 0);
    // Five texts mean that the open and the whole identity read are through, so the commands below
    // do not run into the reader's requests.
    ASSERT_TRUE(platform::dispatchUntil([&] { return journal.size() >= 5; }, 5000));
    EXPECT_EQ(journal, (std::vector<std::string>{"Port Open OK", "21", "10", "0c410517", "00"}));

    // The first eight bytes are the request, led by 0x40 and request number 11. The initializer
    // sets the other 74 bytes to zero.
    unsigned char record[82] = {0x40, 11, 0, 0, 0x12, 0, 0, 0};
    EXPECT_EQ(lib.SendGeneralMessage(record), 0);
    EXPECT_EQ(lib.SendDeviceMessage(10, 0, nullptr), 0);
    char buffer[30];
    // The caller fetches this result itself, directly after the command returns; the texts of a
    // transfer are instead taken by the window as they come.
    ASSERT_EQ(lib.GetLastSuccessBuffer(buffer), 0);
    EXPECT_STREQ(buffer, "11111111");

    const std::string path = ::testing::TempDir() + "tethra-exports-" + std::to_string(::getpid());
    std::vector<char> bytes(5000, 'x');
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    journal.clear();
    EXPECT_EQ(lib.SendGeneralMessage(record), 0);
    // SetCodeSize announces the file, so the file must be complete and closed by now. Commands 13
    // and 14 then follow in the order a download needs.
    EXPECT_EQ(lib.SetCodeSize(path.c_str()), 0);
    EXPECT_EQ(lib.SendDeviceMessage(13, 0, nullptr), 0);
    EXPECT_EQ(lib.SendDeviceMessage(14, 0, nullptr), 0);
    // The blocks are 2048, 2048 and 904 bytes long, and each text gives the running total.
    EXPECT_EQ(journal, (std::vector<std::string>{"Size: 2048", "Size: 4096", "Size: 5000"}));
    EXPECT_EQ(unit->image().size(), 5000u);
    std::remove(path.c_str());
}

#ifdef _WIN32
// The program hands over its file's path in the ANSI code page, as the exports have always taken it.
TEST_F(Exports, PathsComeInTheAnsiCodePage)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (L"caf\u00e9-" + std::to_wstring(::getpid()));
    const std::u8string utf8 = (folder / "tempsz.pp").u8string();
    // u8string() gives UTF-8 in char8_t, so the bytes are copied into a std::string before the
    // conversion. There is no result when the code page lacks the character, and the test is
    // skipped.
    const auto ansi = platform::pathAsNarrowText(std::string(utf8.begin(), utf8.end()));
    if (!ansi)
        GTEST_SKIP() << "this system's ANSI code page has no \u00e9";
    const std::string path = *ansi;
    // Makes sure that the two encodings differ here; with equal bytes the test could not tell
    // which of them the exports expect.
    ASSERT_NE(path, std::string(utf8.begin(), utf8.end())) << "one byte for the \u00e9";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "tempsz.pp", std::ios::binary) << std::string(3000, 'y');

    auto unit = std::make_shared<unitsim::SimulatedUnit>(*unitsim::parseSerial("12A0523"));
    backend->plug("u", unit, false);
    EXPECT_EQ(lib.OpenDevice(window), 0);
    ASSERT_TRUE(platform::dispatchUntil([&] { return journal.size() >= 5; }, 5000));
    unsigned char record[82] = {0x40, 11, 0, 0, 0x12, 0, 0, 0};
    EXPECT_EQ(lib.SendGeneralMessage(record), 0);
    EXPECT_EQ(lib.SetCodeSize(path.c_str()), 0);
    EXPECT_EQ(lib.SendDeviceMessage(13, 0, nullptr), 0);
    // The same path is named once more between the commands. The announced length of 3000 must
    // survive this, or command 14 would refuse the file.
    EXPECT_EQ(lib.SetFileSize(path.c_str()), 0);
    EXPECT_EQ(lib.SendDeviceMessage(14, 0, nullptr), 0);
    EXPECT_EQ(unit->image(), std::vector<std::uint8_t>(3000, 'y'));
    std::filesystem::remove_all(folder);
}
#endif

TEST_F(Exports, UnloadingWhileTheReaderRunsEndsIt)
{
    backend->plug("u", std::make_shared<unitsim::SimulatedUnit>(*unitsim::parseSerial("12A0523")), false);
    // Nothing is awaited after this call, so that the unload below meets the reader at work.
    EXPECT_EQ(lib.OpenDevice(window), 0);
    // The reader is sending to this thread; unloading must handle those sends while it waits.
    lib.unload();
    EXPECT_EQ(backend->openConnections(), 0) << "unload closed the device handle";
    // A fresh load starts from scratch: not "only once", but a new open.
    ASSERT_TRUE(lib.load());
    // The first open already left its texts here. Without the clear they would count towards the
    // five and could be mistaken for those of the new open.
    journal.clear();
    EXPECT_EQ(lib.OpenDevice(window), 0);
    ASSERT_TRUE(platform::dispatchUntil([&] { return journal.size() >= 5; }, 5000));
    EXPECT_EQ(journal.front(), "Port Open OK");
}

// The program's window takes every text, also those the reader posts while the library unloads;
// the reader waits on a unit that says nothing. Whatever the window calls meanwhile is refused,
// and the unload does not wait on the unit.
TEST_F(Exports, ExportsCalledWhileTheLibraryUnloadsAreRefused)
{
    backend->plug("u", std::make_shared<unitsim::SimulatedUnit>(*unitsim::parseSerial("12A0523")), false);
    // Atomic because the reader thread counts up while the test thread reads.
    std::atomic<int> requests{0};
    backend->setBeforeRequest([&](int) { ++requests; });
    // Longer than the 2 seconds allowed for the unload below, so an unload that sat out the silent
    // unit would be noticed.
    backend->setHangUntilClosed(std::chrono::seconds(5));
    EXPECT_EQ(lib.OpenDevice(window), 0);
    // Goes on only when the reader has reached its first request, so the unload starts with the
    // reader stuck in it.
    ASSERT_TRUE(platform::dispatchUntil([&] { return requests.load() > 0; }, 5000));

    std::vector<std::pair<std::string, int>> refused;
    // Set only now, so the texts of the open were still taken in the usual way. Results are
    // collected here and checked after the unload, when the list is complete.
    whileUnloading = [&](platform::WindowHandle self) {
        char buffer[TETHRA_TEXT_BUFFER_SIZE] = {};
        unsigned char record[82] = {0x40, 11, 0, 0, 0x12, 0, 0, 0};
        refused.emplace_back("GetLastSuccessBuffer", lib.GetLastSuccessBuffer(buffer));
        refused.emplace_back("SendDeviceMessage", lib.SendDeviceMessage(10, 0, nullptr));
        refused.emplace_back("SendGeneralMessage", lib.SendGeneralMessage(record));
        refused.emplace_back("SetCodeSize", lib.SetCodeSize("tempsz.pp"));
        refused.emplace_back("SetFileSize", lib.SetFileSize("tempsz.pp"));
        refused.emplace_back("DeviceChangeNotification", lib.DeviceChangeNotification(0x8004, 0));
        refused.emplace_back("OpenDevice", lib.OpenDevice(self));
    };
    const auto started = std::chrono::steady_clock::now();
    // Called directly instead of through lib.unload(), which clears the handle first: the window
    // would then drop the very texts this test needs.
    platform::freeLibrary({lib.handle});
    // Cleared afterwards so that TearDown does not free the library a second time.
    lib.handle = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "the unload waited on the unit";
    // With an empty list the loop below would check nothing and the test would pass without having
    // tried a single export.
    ASSERT_FALSE(refused.empty()) << "no text reached the window while the library went";
    for (const auto& [name, result] : refused)
        EXPECT_EQ(result, -1) << name;
    // The one request is the one that hung. Once it ended, the reader had to stop instead of
    // asking for the next value.
    EXPECT_EQ(requests, 1) << "the reader went on asking the unit";
}

} // namespace
