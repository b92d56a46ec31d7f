// The store's contract, the same over the settings file and over the Windows registry; the
// file's own behaviour (what it holds, other processes' edits, its failures) after it.

#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/notices.h"
#include "settings_file_fixture.h"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace platform;
using namespace std::string_literals;

namespace {

constexpr const char* kHalvoran = "Software\\Brelloway Ltd\\Halvoran";

// Views the text as bytes without copying it, so the text must outlive the call the span goes to;
// a temporary such as "\1\0\0\0"s does, as it lasts to the end of the full expression. A NUL
// counts only when the view includes it: "12345" gives five bytes, and so does "1234\0"s.
std::span<const std::uint8_t> bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Type and raw bytes are compared together, so a wrong type fails an expectation as surely as
// wrong data. NULs inside or at the end take part.
struct Stored {
    std::uint32_t type = kRegNone;
    std::string data;
    friend bool operator==(const Stored&, const Stored&) = default;
};

// A value as a caller sees it: the type and size from the query, then exactly that many bytes.
std::optional<Stored> stored(SettingsKey key, std::string_view name)
{
    const auto info = querySettingsValue(key, name);
    if (!info) {
        return std::nullopt;
    }
    std::string data(info->size, '\0');
    const auto read = readSettingsValue(key, name, {reinterpret_cast<std::uint8_t*>(data.data()), data.size()});
    // EXPECT, not ASSERT: a fatal gtest assertion returns without a value, which a function with a
    // result cannot do.
    EXPECT_TRUE(read) << read.error();
    EXPECT_EQ(read.value().type, info->type);
    EXPECT_EQ(read.value().size, info->size);
    return Stored{info->type, data};
}

#ifndef _WIN32
std::optional<Stored> storedAt(SettingsKey root, std::string_view path, std::string_view name)
{
    const ScopedSettingsKey key(openSettingsKey(root, path));
    return key ? stored(key.get(), name) : std::nullopt;
}
#endif

// The V keeps the numbers apart: without it thread 1 with value 12 and thread 11 with value 2
// would both be T112, not T1V12 and T11V2.
std::string threadValueName(int thread, int value)
{
    std::string name = "T";
    name += std::to_string(thread);
    name += 'V';
    name += std::to_string(value);
    return name;
}

bool keyExists(SettingsKey root, std::string_view path)
{
    return static_cast<bool>(ScopedSettingsKey(openSettingsKey(root, path)));
}

#ifdef _WIN32
// A key of this test's own below HKEY_CURRENT_USER stands in for a root: test processes run side
// by side, and the registry is the machine's.
class SettingsStore : public testing::Test {
protected:
    void SetUp() override
    {
        // Static because gtest makes a new fixture object for each test, where a member would
        // start again at 0. The second test of process 4120 works below a key ending in 4120-2.
        static int count = 0;
        own_ = "Software\\Halvoran tests\\" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
        // Process ids come round again, so a run that ended before TearDown may have left a key of
        // this very name. The result is ignored, as there may be nothing to delete.
        RegDeleteTreeA(HKEY_CURRENT_USER, own_.c_str());
        const auto key = createSettingsKey(kHkeyCurrentUser, own_);
        ASSERT_TRUE(key);
        base_ = *key;
    }
    void TearDown() override
    {
        // Closed before the deletes: a registry key that is deleted while open is not gone until
        // its last handle is closed.
        closeSettingsKey(base_);
        RegDeleteTreeA(HKEY_CURRENT_USER, own_.c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Halvoran tests"); // only once it is empty
    }

    std::string own_;
    SettingsKey base_ = 0;
};
#else
class SettingsStore : public SettingsFileTest {
protected:
    // A real root here, which is why the shared tests that look at storeText() expect paths below
    // HKEY_LOCAL_MACHINE.
    SettingsKey base_ = kHkeyLocalMachine;
};
#endif

TEST_F(SettingsStore, CreatesWholePathsAndFindsKeysWithoutRegardToCase)
{
    EXPECT_FALSE(keyExists(base_, kHalvoran));
    const ScopedSettingsKey created(createSettingsKey(base_, kHalvoran));
    ASSERT_TRUE(created);

    EXPECT_TRUE(keyExists(base_, "SOFTWARE\\brelloway ltd\\HALVORAN"));
    EXPECT_TRUE(keyExists(base_, "Software\\Brelloway Ltd")) << "a key above an existing one exists";
    EXPECT_TRUE(keyExists(base_, ""));
    // The last segment is just the first word of an existing name. A lookup that compared paths as
    // text prefixes would wrongly find it.
    EXPECT_FALSE(keyExists(base_, "Software\\Brelloway"));
    EXPECT_FALSE(keyExists(base_, "Software\\Brelloway Ltd\\Halvoran\\Sub"));

    // Creating it again in another case neither duplicates the key nor renames it.
    EXPECT_TRUE(ScopedSettingsKey(createSettingsKey(base_, "software\\BRELLOWAY LTD\\halvoran")));
#ifndef _WIN32
    EXPECT_FALSE(keyExists(kHkeyCurrentUser, kHalvoran));
    // One section, spelled as it was first created. The two parent keys get no section of their
    // own; they exist through the path of the key below them.
    EXPECT_EQ(storeText(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n");
#endif

    // Subkeys are relative to an open key.
    EXPECT_TRUE(ScopedSettingsKey(openSettingsKey(created.get(), "")));
    EXPECT_TRUE(ScopedSettingsKey(createSettingsKey(created.get(), "Sub\\Deeper")));
    EXPECT_TRUE(keyExists(base_, "Software\\Brelloway Ltd\\Halvoran\\Sub\\Deeper"));

    // Each row must be turned down by opening and by creating alike. The subkey is a std::string
    // because one row holds a NUL; as a const char* it would be cut there and become the valid
    // path Software.
    const struct {
        const char* why;
        SettingsKey parent;
        std::string subkey;
    } refused[] = {
        {"leading backslash", base_, "\\Software"},
        {"trailing backslash", base_, "Software\\"},
        {"empty name inside", base_, "Software\\\\Brelloway Ltd"},
        {"NUL inside", base_, "Software\0Brelloway Ltd"s},
        {"not a root", 0x80000009, "Software"},
        {"never opened", 0x1234, ""},
    };
    for (const auto& row : refused) {
        EXPECT_FALSE(openSettingsKey(row.parent, row.subkey)) << row.why;
        EXPECT_FALSE(createSettingsKey(row.parent, row.subkey)) << row.why;
    }
    const SettingsKey closed = *openSettingsKey(base_, kHalvoran);
    EXPECT_TRUE(closeSettingsKey(closed));
    // Nothing is opened between the close and these two calls, so the old number cannot have been
    // given to another key in the meantime.
    EXPECT_FALSE(closeSettingsKey(closed));
    EXPECT_FALSE(querySettingsValue(closed, "x"));
    EXPECT_TRUE(closeSettingsKey(kHkeyLocalMachine)) << "a root is never closed";
    EXPECT_TRUE(keyExists(kHkeyLocalMachine, ""));
}

TEST_F(SettingsStore, ValuesKeepTheirTypeAndBytes)
{
    // Text carries its closing NUL in the data, so "Caf\xe9\0"s is five bytes. Number is 120000,
    // stored low byte first as c0 d4 01 00. Wide number is a DWORD of eight bytes, which must come
    // back as eight and not be cut to four. Foreign gives its type as a bare number and has no
    // bytes at all.
    const struct {
        const char* name;
        std::uint32_t type;
        std::string data;
    } values[] = {
        {"Text", kRegSz, "Caf\xe9\0"s},
        {"NulInside", kRegSz, "ab\0cd\0"s},
#ifdef _WIN32
        // Stored through the system's ANSI calls, which end such a text with a NUL on the way out.
        {"NoNul", kRegSz, "ab\0"s},
#else
        {"NoNul", kRegSz, "ab"},
#endif
        {"Undefined code point", kRegSz, "\x81\0"s},
        {"Line breaks", kRegSz, "a\r\nb\0"s},
        {"Number", kRegDword, "\xc0\xd4\x01\x00"s},
        {"Wide number", kRegDword, "\x01\0\0\0\0\0\0\0"s},
        {"Path", kRegExpandSz, "%TEMP%\\x\0"s},
        {"Blob", kRegBinary, "\x00\xff\x10"s},
        {"Large", kRegBinary, std::string(5000, '\x5a')},
        {"Foreign", 11, ""},
        {"", kRegSz, "default\0"s},
    };
    const ScopedSettingsKey key(createSettingsKey(base_, kHalvoran));
    ASSERT_TRUE(key);
    for (const auto& value : values) {
        EXPECT_TRUE(writeSettingsValue(key.get(), value.name, value.type, bytes(value.data))) << value.name;
    }
    // Read back only after every write, so each value has gone through the store many times.
    for (const auto& value : values) {
        EXPECT_EQ(stored(key.get(), value.name), (Stored{value.type, value.data})) << value.name;
    }

    // Names ignore case, Windows-1252 letters included, and keep the case first stored.
    EXPECT_TRUE(writeSettingsValue(key.get(), "\xc9t\xe9", kRegDword, bytes("\1\0\0\0"s)));
    // In Windows-1252 0xC9 and 0xE9 are the capital and small form of the same letter, so both
    // names are one. This write has to replace the first value instead of adding a second, and the
    // read then gives 2.
    EXPECT_TRUE(writeSettingsValue(key.get(), "\xe9T\xc9", kRegDword, bytes("\2\0\0\0"s)));
    EXPECT_EQ(stored(key.get(), "\xc9t\xe9"), (Stored{kRegDword, "\2\0\0\0"s}));
#ifndef _WIN32
    EXPECT_NE(storeText().find("\"\xc9t\xe9\"=dword:00000002"), std::string::npos) << storeText();
#endif
}

TEST_F(SettingsStore, ReadingNeedsABufferLargeEnough)
{
    const ScopedSettingsKey key(createSettingsKey(base_, kHalvoran));
    ASSERT_TRUE(writeSettingsValue(key.get(), "Five", kRegBinary, bytes("12345")));
    ASSERT_TRUE(writeSettingsValue(key.get(), "Text", kRegSz, bytes("1234\0"s)));

    for (const char* name : {"Five", "Text"}) {
        std::array<std::uint8_t, 5> buffer{};
        buffer.fill('-');
        // Four bytes would hold the visible 1234 of Text, but the NUL counts towards the size, so
        // this has to fail rather than give the text cut short.
        EXPECT_FALSE(readSettingsValue(key.get(), name, std::span(buffer).first(4))) << name;
        EXPECT_EQ(buffer, (std::array<std::uint8_t, 5>{'-', '-', '-', '-', '-'}))
            << name << ": a failed read copies nothing";
        EXPECT_TRUE(readSettingsValue(key.get(), name, buffer)) << name;
        EXPECT_EQ(buffer[3], '4') << name;
    }
    std::array<std::uint8_t, 5> buffer{};
    EXPECT_FALSE(readSettingsValue(key.get(), "Six", buffer));
    EXPECT_FALSE(querySettingsValue(key.get(), "Six"));
}

TEST_F(SettingsStore, DeletingRemovesOnlyThatValue)
{
    const ScopedSettingsKey key(createSettingsKey(base_, kHalvoran));
    ASSERT_TRUE(writeSettingsValue(key.get(), "FirstRun", kRegDword, bytes("\1\0\0\0"s)));
    ASSERT_TRUE(writeSettingsValue(key.get(), "Language", kRegDword, bytes("\2\0\0\0"s)));

    EXPECT_TRUE(deleteSettingsValue(key.get(), "FIRSTRUN"));
    EXPECT_FALSE(querySettingsValue(key.get(), "FirstRun"));
    EXPECT_TRUE(querySettingsValue(key.get(), "Language"));
    EXPECT_TRUE(keyExists(base_, kHalvoran));

#ifndef _WIN32
    const std::string before = storeText();
#endif
    EXPECT_FALSE(deleteSettingsValue(key.get(), "FirstRun"));
    EXPECT_TRUE(querySettingsValue(key.get(), "Language"));
#ifndef _WIN32
    EXPECT_EQ(storeText(), before);
#endif
}

TEST_F(SettingsStore, RefusesNamesThatWouldReachAnotherValue)
{
    // The name would end at its NUL, and name another value.
    const ScopedSettingsKey key(createSettingsKey(base_, kHalvoran));
    // The value that a name cut at its NUL would hit: the three refused calls below would
    // otherwise overwrite, delete and read it.
    ASSERT_TRUE(writeSettingsValue(key.get(), "nul", kRegSz, bytes("kept\0"s)));
    EXPECT_FALSE(writeSettingsValue(key.get(), "nul\0inside"s, kRegSz, bytes("\0"s)));
    EXPECT_FALSE(deleteSettingsValue(key.get(), "nul\0inside"s));
    EXPECT_FALSE(querySettingsValue(key.get(), "nul\0inside"s));
    EXPECT_EQ(stored(key.get(), "nul"), (Stored{kRegSz, "kept\0"s}));
}

TEST_F(SettingsStore, ThreadsWritingAtOnceLoseNothing)
{
    // Eighty values in all go into one key, each thread through its own handle. A write that read
    // the store, added its value and saved without keeping the others out would lose what they had
    // saved in between.
    constexpr int kThreads = 4;
    constexpr int kValuesEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, base = base_] {
            const ScopedSettingsKey key(createSettingsKey(base, kHalvoran));
            for (int v = 0; v < kValuesEach; ++v) {
                const std::string name = threadValueName(t, v);
                // The result is not checked here: a write that failed shows up below as a missing
                // value.
                writeSettingsValue(key.get(), name, kRegSz, bytes(name + '\0'));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const ScopedSettingsKey key(openSettingsKey(base_, kHalvoran));
    for (int t = 0; t < kThreads; ++t) {
        for (int v = 0; v < kValuesEach; ++v) {
            const std::string name = threadValueName(t, v);
            EXPECT_EQ(stored(key.get(), name), (Stored{kRegSz, name + '\0'})) << name;
        }
    }
}

#ifndef _WIN32
// The settings file alone.

TEST_F(SettingsStore, RefusesNamesTheFileCannotHold)
{
    // A line break in a name would put a line of its own into the file.
    const ScopedSettingsKey key(createSettingsKey(kHkeyLocalMachine, kHalvoran));
    EXPECT_FALSE(writeSettingsValue(key.get(), "x\n[HKEY_CURRENT_USER\\Injected]", kRegSz, bytes("\0"s)));
    EXPECT_FALSE(writeSettingsValue(key.get(), "nul\0inside"s, kRegSz, bytes("\0"s)));
    EXPECT_FALSE(createSettingsKey(kHkeyLocalMachine, "Software\r\nX"));
    EXPECT_EQ(storeText(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n");
}

TEST_F(SettingsStore, SeesWhatAnotherProcessChangedBetweenOperations)
{
    const ScopedSettingsKey key(createSettingsKey(kHkeyLocalMachine, kHalvoran));
    ASSERT_TRUE(writeSettingsValue(key.get(), "Language", kRegDword, bytes("\1\0\0\0"s)));

    // Another process replaces the file while the key is open, the way an editor saves.
    writeText(storeFile_.string() + ".new",
              "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n"
              "\"Language\"=dword:00000002\n\"Editor\"=\"was here\"\n");
    // The rename puts a new file at the path in one step. Anything kept from the old one, contents
    // or descriptor, would still say 1.
    std::filesystem::rename(storeFile_.string() + ".new", storeFile_);

    EXPECT_EQ(stored(key.get(), "Language"), (Stored{kRegDword, "\2\0\0\0"s}));
    ASSERT_TRUE(writeSettingsValue(key.get(), "FileSize", kRegDword, bytes("\xc0\xd4\x01\x00"s)));
    EXPECT_EQ(stored(key.get(), "Editor"), (Stored{kRegSz, "was here\0"s})) << "a write keeps what others wrote";
}

TEST_F(SettingsStore, CopiesTheDefaultFileOnFirstUse)
{
    // The CRLF line ends tell a copy from a rewrite: what the store writes itself ends its lines
    // with a bare LF, as the other expectations on storeText() show.
    const std::string installed = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\r\n"
                                  "\"FirstRun\"=dword:00000001\r\n";
    writeText(defaultFile_, installed);

    EXPECT_EQ(storedAt(kHkeyLocalMachine, kHalvoran, "FirstRun"), (Stored{kRegDword, "\1\0\0\0"s}));
    EXPECT_EQ(storeText(), installed) << "copied as it is, not rewritten";

    // From now on the user's file counts, not the default.
    writeText(defaultFile_, "REGEDIT4\n");
    const ScopedSettingsKey key(openSettingsKey(kHkeyLocalMachine, kHalvoran));
    ASSERT_TRUE(key);
    // The default no longer has FirstRun, so a delete that succeeds has found it in the user's
    // file.
    EXPECT_TRUE(deleteSettingsValue(key.get(), "FirstRun"));
    EXPECT_FALSE(querySettingsValue(key.get(), "FirstRun"));
    EXPECT_EQ(readText(defaultFile_), "REGEDIT4\n");
}

TEST_F(SettingsStore, TheProgramNamesTheDefaultWhenTheEnvironmentDoesNot)
{
    ::unsetenv("HALVORAN_REGISTRY_DEFAULT");
    const auto installed = folder_ / "installed.reg";
    writeText(installed, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n\"FirstRun\"=\"yes\"\n");
    setDefaultSettingsFile(installed.string());
    EXPECT_EQ(storedAt(kHkeyLocalMachine, kHalvoran, "FirstRun"), (Stored{kRegSz, "yes\0"s}));
    setDefaultSettingsFile("");
}

TEST_F(SettingsStore, WithoutAnyFileReadingFindsNothingAndCreatesNothing)
{
    EXPECT_FALSE(keyExists(kHkeyLocalMachine, kHalvoran));
    EXPECT_FALSE(storedAt(kHkeyLocalMachine, "", "x"));
    // Looks for the folder rather than the file, so a reader that made the folder and stopped
    // there would be caught.
    EXPECT_FALSE(std::filesystem::exists(storeFile_.parent_path()));
}

TEST_F(SettingsStore, AFailedWriteChangesNothing)
{
    const std::string original = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n"
                                 "\"Language\"=dword:00000001\n";
    writeStore(original);
    const ScopedSettingsKey key(openSettingsKey(kHkeyLocalMachine, kHalvoran));
    ASSERT_TRUE(key);
    {
        const FileSizeLimit diskFull;
        EXPECT_FALSE(writeSettingsValue(key.get(), "Language", kRegDword, bytes("\2\0\0\0"s)));
        EXPECT_FALSE(deleteSettingsValue(key.get(), "Language"));
        EXPECT_FALSE(createSettingsKey(kHkeyLocalMachine, "Software\\New"));
    }
    EXPECT_EQ(storeText(), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(storeFile_.parent_path()), {}), 1)
        << "no temporary file left behind";

    if (::geteuid() != 0) { // permissions do not stop root
        // The folder may still be listed and entered but not written, so nothing new can be
        // created in it or renamed into place, although the file's own permissions are unchanged.
        std::filesystem::permissions(storeFile_.parent_path(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_FALSE(writeSettingsValue(key.get(), "Language", kRegDword, bytes("\2\0\0\0"s)));
        EXPECT_EQ(storeText(), original);
        // Given back because files cannot be removed from a folder without the right to write to
        // it.
        std::filesystem::permissions(storeFile_.parent_path(), std::filesystem::perms::owner_all);
    }
}

TEST_F(SettingsStore, AFileThatCannotBeThereIsNoStoreAtAll)
{
    const struct {
        const char* why;
        std::filesystem::path file;
        bool folder; // make a folder at that path, else a plain file at its parent
    } cases[] = {
        {"its folder is a plain file", folder_ / "plain" / "registry.reg", false},
        {"a folder stands in its place", folder_ / "taken" / "registry.reg", true},
    };
    for (const auto& row : cases) {
        if (row.folder) {
            std::filesystem::create_directories(row.file);
        } else {
            writeText(row.file.parent_path(), "not a folder");
        }
        ::setenv("HALVORAN_REGISTRY", row.file.c_str(), 1);
        EXPECT_FALSE(createSettingsKey(kHkeyLocalMachine, kHalvoran)) << row.why;
        EXPECT_FALSE(writeSettingsValue(kHkeyLocalMachine, "x", kRegSz, bytes("\0"s))) << row.why;
        EXPECT_FALSE(keyExists(kHkeyLocalMachine, kHalvoran)) << row.why;
        EXPECT_FALSE(querySettingsValue(kHkeyLocalMachine, "x")) << row.why;
    }
}

TEST_F(SettingsStore, AFileThatIsNoPlainFileOrTooLargeIsLeftAlone)
{
    std::vector<std::string> notices;
    // The sink refers to the local vector, which is why the last line of the test takes it out
    // again.
    setNoticeSink([&](const std::string& sentence) { notices.push_back(sentence); });
    const std::string settings = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n"
                                 "\"Language\"=dword:00000001\n";
    // Fills the settings up with comment lines to exactly the given size, which must be at least
    // their own. A full round adds 82 bytes: a semicolon, a space, 79 dashes and a line break. The
    // last may overshoot by up to two bytes, which substr cuts off; what stays is still a comment.
    const auto padded = [&](std::size_t size) {
        std::string text = settings;
        while (text.size() < size) {
            text += "; " + std::string(std::min<std::size_t>(size - text.size(), 80) - 1, '-') + "\n";
        }
        return text.substr(0, size);
    };
    constexpr std::size_t kMiB = 1024 * 1024;
    const struct {
        const char* why;
        const char* make; // "fifo", "zero" (a device that never ends), else a file of that size
        std::size_t size;
        const char* reason; // in the notice
    } cases[] = {
        {"a FIFO would hold the open until a writer came", "fifo", 0, "not a regular file"},
        {"a device that never ends", "zero", 0, "not a regular file"},
        {"larger than the bound", "file", kMiB + 1, "1048577 bytes, more than 1048576"},
        {"UTF-16, as regedit exports", "utf16le", 0, "UTF-16"},
        {"UTF-16, big-endian", "utf16be", 0, "UTF-16"},
    };
    // Byte order mark first, then each character with a zero byte after it (little-endian) or
    // before it: R becomes 52 00 or 00 52. This is enough because the settings are plain ASCII.
    const auto utf16 = [&](bool little) {
        std::string text = little ? "\xff\xfe" : "\xfe\xff";
        for (const char c : settings) {
            // Braces make a string of these two characters; parentheses would mean a count and a
            // character.
            text += little ? std::string{c, '\0'} : std::string{'\0', c};
        }
        return text;
    };
    for (const auto& row : cases) {
        std::filesystem::create_directories(storeFile_.parent_path());
        std::filesystem::remove(storeFile_);
        const std::string make = row.make;
        if (make == "fifo") {
            ASSERT_EQ(::mkfifo(storeFile_.c_str(), 0600), 0);
        } else if (make == "zero") {
            // Major 1, minor 5 is /dev/zero on Linux. A store that read it to the end would not
            // return.
            if (::mknod(storeFile_.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
                continue; // only root may make a device
            }
        } else if (make.starts_with("utf16")) {
            writeStore(utf16(make == "utf16le"));
        } else {
            writeStore(padded(row.size));
        }
        const auto before = std::filesystem::status(storeFile_).type();
        notices.clear();

        EXPECT_FALSE(storedAt(kHkeyLocalMachine, kHalvoran, "Language")) << row.why;
        EXPECT_FALSE(keyExists(kHkeyLocalMachine, kHalvoran)) << row.why;
        EXPECT_FALSE(writeSettingsValue(kHkeyLocalMachine, "x", kRegSz, bytes("\0"s))) << row.why;
        EXPECT_FALSE(createSettingsKey(kHkeyLocalMachine, "Software\\New")) << row.why;

        EXPECT_EQ(std::filesystem::status(storeFile_).type(), before) << row.why;
        if (make == "file") {
            // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both texts, here
            // over a mebibyte each. A FIFO or device is not compared, as reading it would block or
            // not end.
            EXPECT_TRUE(storeText() == padded(row.size)) << row.why << ": changed";
        } else if (make.starts_with("utf16")) {
            EXPECT_TRUE(storeText() == utf16(make == "utf16le")) << row.why << ": changed";
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(storeFile_.parent_path()), {}), 1)
            << row.why << ": no temporary file left behind";
        ASSERT_EQ(notices.size(), 1u) << row.why << ": said once, not at every access";
        EXPECT_NE(notices[0].find(storeFile_.string()), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find(row.reason), std::string::npos) << notices[0];
    }

    // At the bound it is read, and a write that would take it past the bound is refused.
    writeStore(padded(kMiB));
    EXPECT_EQ(storedAt(kHkeyLocalMachine, kHalvoran, "Language"), (Stored{kRegDword, "\1\0\0\0"s}));
    EXPECT_FALSE(writeSettingsValue(kHkeyLocalMachine, "x", kRegSz, bytes("\0"s)));
    EXPECT_TRUE(storeText() == padded(kMiB)) << "changed";
    setNoticeSink({});
}

// No file can be opened while it lives: whatever the store answers then, it answers without
// reading the file.
class NoFreeDescriptors {
public:
    NoFreeDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit limit = saved_;
        // The limit is one above the highest number that may be given out. If dup found 5 to be
        // the lowest free, a limit of 5 refuses 5 and above, and 0 to 4 are taken already. Files
        // that are open stay usable.
        limit.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    rlimit saved_{};
};

TEST_F(SettingsStore, ReadsTheFileAgainOnlyWhenItChanged)
{
    const auto withLanguage = [](char digit) {
        return "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n\"Language\"=dword:0000000" +
            std::string(1, digit) + "\n";
    };
    // Anyone may date a file; only its change time, which the system keeps, says it is old.
    const auto changedLongAgo = [&] {
        struct stat info {};
        ::stat(storeFile_.c_str(), &info);
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
        // More than 1.1 s must have passed since the change. Setting the modification time below
        // is itself such a change, so the wait starts after it.
        return ns(info.st_ctim) < ns(now) - 1'100'000'000;
    };
    const auto now = std::filesystem::file_time_type::clock::now();
    // One date an hour back and one a day ahead: neither may mislead the store about whether it
    // has to read again.
    for (const auto dated : {now - std::chrono::hours(1), now + std::chrono::hours(24)}) {
        writeStore(withLanguage('1'));
        std::filesystem::last_write_time(storeFile_, dated);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!changedLongAgo() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(changedLongAgo());
        // Reads the file while descriptors are still to be had; the same question in the block
        // below is answered from what the store kept.
        EXPECT_EQ(storedAt(kHkeyLocalMachine, kHalvoran, "Language"), (Stored{kRegDword, "\1\0\0\0"s}));
        {
            const NoFreeDescriptors none;
            EXPECT_EQ(storedAt(kHkeyLocalMachine, kHalvoran, "Language"), (Stored{kRegDword, "\1\0\0\0"s}))
                << "read again although nothing changed";
        }

        // Rewritten in place, the same size and date, twice in a row: each change is seen, however fast.
        for (const char digit : {'2', '3'}) {
            // Opening for input as well keeps the file from being truncated, so the same inode is
            // overwritten with as many bytes as before. The stream is a temporary and closes at
            // the end of the statement; the date must be set after that, or the write would move
            // it again.
            std::ofstream(storeFile_, std::ios::binary | std::ios::in | std::ios::out) << withLanguage(digit);
            std::filesystem::last_write_time(storeFile_, dated);
            std::string number(4, '\0');
            number[0] = static_cast<char>(digit - '0');
            EXPECT_EQ(storedAt(kHkeyLocalMachine, kHalvoran, "Language"), (Stored{kRegDword, number}));
        }
    }
}

TEST_F(SettingsStore, ALinkedFileStaysALink)
{
    const auto target = folder_ / "dotfiles" / "registry.reg";
    // The relative link counts from the folder that holds it. Its case begins with the dotfiles
    // folder removed, so the write has to create that folder as well as the file.
    const struct {
        const char* why;
        std::filesystem::path link;
        bool targetThere;
    } cases[] = {
        {"to a file", target, true},
        {"relative, to a file not there yet", "../dotfiles/registry.reg", false},
    };
    for (const auto& row : cases) {
        std::filesystem::remove_all(folder_ / "dotfiles");
        std::filesystem::remove(storeFile_);
        if (row.targetThere) {
            writeText(target, "REGEDIT4\n");
        }
        std::filesystem::create_directories(storeFile_.parent_path());
        std::filesystem::create_symlink(row.link, storeFile_);

        ASSERT_TRUE(writeSettingsValue(kHkeyCurrentUser, "Linked", kRegSz, bytes("yes\0"s))) << row.why;
        // Saving by renaming a new file onto the given path would put a plain file in the link's
        // place; the save has to reach the target instead.
        EXPECT_TRUE(std::filesystem::is_symlink(storeFile_)) << row.why;
        EXPECT_NE(readText(target).find("\"Linked\"=\"yes\""), std::string::npos) << row.why;
        EXPECT_EQ(storedAt(kHkeyCurrentUser, "", "Linked"), (Stored{kRegSz, "yes\0"s})) << row.why;
    }
}

TEST_F(SettingsStore, ALockHeldByAnotherUserDelaysAWriteOnlyBriefly)
{
    writeStore("REGEDIT4\n");
    // Over ready the child says that it holds the lock; over release the parent lets it go by
    // closing its end.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        // Opened before the change of user, as the lock goes with the open descriptor. Groups are
        // given up before the user id, because afterwards the process may no longer change them.
        // The child leaves by _exit, so it runs none of the exit handlers it shares with the
        // parent.
        const int folder = ::open(storeFile_.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
        // As nobody, who may read the folder and no more, and holds its lock until the test ends.
        if (folder < 0 ||
            (::geteuid() == 0 &&
             (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
              ::setresuid(65534, 65534, 65534) != 0)) ||
            ::flock(folder, LOCK_EX) != 0) {
            ::_exit(1);
        }
        char c = 1;
        if (::write(ready[1], &c, 1) == 1) {
            // Blocks until the parent closes its end. The child has closed its own copy of
            // release[1] above; with that open the read would not end.
            [[maybe_unused]] const ssize_t ended = ::read(release[0], &c, 1);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    // If the child gave up, all write ends are closed and the read returns 0, so held is false
    // instead of the test hanging.
    const bool held = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);

    auto written = std::async(std::launch::async,
                              [] { return writeSettingsValue(kHkeyCurrentUser, "Written", kRegSz, bytes("\0"s)); });
    const bool completed = written.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    ::close(release[1]); // the holder ends, and its lock with it
    ::waitpid(holder, nullptr, 0);
    // Checked only now, after the holder is gone, so a failure leaves no child process behind and
    // no write still blocked when the future is destroyed.
    ASSERT_TRUE(held);
    EXPECT_TRUE(completed) << "the write waited on the other user's lock";
    EXPECT_TRUE(written.get());
    EXPECT_EQ(storedAt(kHkeyCurrentUser, "", "Written"), (Stored{kRegSz, "\0"s}));
}

#endif

} // namespace
