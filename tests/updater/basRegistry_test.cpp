/*
 * Exercises the procedures that read, write, delete and create registry values and keys, then
 * confirms the effect through a second view of the store. That view is either stored(), which asks
 * the platform layer for type and raw bytes, or the text of the settings file, compared to the
 * letter. Tests that need value types RegistrySetValue does not produce seed the store with
 * REGEDIT4 text first. The tests of failed writes and of default files concern the settings file
 * and are left out on Windows.
 */
#include "basRegistry.h"
#include "build_settings.h"
#include "updater_error.h"

#include "platform/settings_store.h"

#include "settings_file_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

using namespace updater;
using namespace std::string_literals;

namespace {

// Type and raw bytes are compared together, so a number stored as text fails even when it would
// read back the same.
struct Stored {
    std::uint32_t type = platform::kRegNone;
    std::string data;
    friend bool operator==(const Stored&, const Stored&) = default;
};

// What the store holds, seen below the procedures under test.
std::optional<Stored> stored(const std::string& name, const std::string& subkey = kSettingsKey)
{
    const platform::ScopedSettingsKey key(platform::openSettingsKey(HKEY_LOCAL_MACHINE, subkey));
    // A key that cannot be opened and a value that is not in it both end as nullopt, so a caller
    // cannot tell the two apart here.
    const auto info = key ? platform::querySettingsValue(key.get(), name) : std::nullopt;
    if (!info) {
        return std::nullopt;
    }
    // The buffer takes the full stored size, terminating NUL included. That is why text() has to
    // add one to its expectation.
    std::string data(info->size, '\0');
    platform::readSettingsValue(key.get(), name, {reinterpret_cast<std::uint8_t*>(data.data()), data.size()});
    return Stored{info->type, data};
}

Stored dword(std::int32_t number)
{
    // The shifts work on the unsigned bit pattern and put the low byte first: 120000 is 0x0001D4C0
    // and becomes C0 D4 01 00, and -1 becomes four FF bytes.
    const auto bits = static_cast<std::uint32_t>(number);
    return {platform::kRegDword,
            {static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
             static_cast<char>(bits >> 24)}};
}

Stored text(const std::string& ansi)
{
    // The NUL is part of the stored data, so text("ab") is three bytes and text("") is one byte,
    // not none. The argument is in the ANSI code page, not UTF-8.
    return {platform::kRegSz, ansi + '\0'};
}

constexpr std::int32_t kLongMin = std::numeric_limits<std::int32_t>::min();

// Has to name the same key as kSettingsKey, because the tests seed through this header and read
// through that constant.
const std::string kSection = "[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n";

using Registry = SettingsFileTest;

TEST_F(Registry, GetValueGivesTextsAndNumbersAndEmptyForAllElse)
{
    // The literal is split after \xe7 because a hex escape takes every hex digit that follows, and
    // the "a" of "ais" is one. The hex(n) forms spell out type and bytes, which allows sizes and
    // endings that a quoted text or a dword cannot express.
    writeStore("REGEDIT4\n\n" + kSection +
               "\"AllBits\"=dword:ffffffff\n"
               "\"FileSize\"=dword:0001d4c0\n"
               "\"Text\"=\"Fran\xe7"
               "ais\"\n"
               "\"NulInside\"=hex(1):61,62,00,63,64,00\n"
               "\"NoNul\"=hex(1):61,62\n"
               "\"Empty\"=\"\"\n"
               "\"Expand\"=hex(2):25,54,45,4d,50,25,00\n"
               "\"Binary\"=hex:01,02,03,04\n"
               "\"WideNumber\"=hex(4):01,00,00,00,00,00,00,00\n"
               "\"ShortNumber\"=hex(4):07\n"
               "\"Foreign\"=hex(b):01\n");
    // An empty text is the answer for whatever cannot be read, so "Empty" and "Missing" look alike
    // to a caller. Size matters for numbers in one direction only: one byte 07 gives 7, but eight
    // bytes give an empty text although their value is 1.
    const struct {
        const char* name;
        RegistryValue expected;
        const char* why;
    } cases[] = {
        {"AllBits", -1, "32 bits set read as a signed number"},
        {"FileSize", 120000, "a number, not a text"},
        {"text", "Français"s, "names ignore case; text comes back as UTF-8"},
        {"NulInside", "ab"s, "text ends at the first NUL"},
        {"NoNul", "ab"s, "no NUL: all of it"},
        {"Empty", ""s, "empty text"},
        {"Expand", ""s, "REG_EXPAND_SZ is not understood"},
        {"Binary", ""s, "REG_BINARY is not understood"},
        {"WideNumber", ""s, "does not fit the 4-byte read"},
        {"ShortNumber", 7, "fills the low bytes of the number"},
        {"Foreign", ""s, "unknown type"},
        {"Missing", ""s, "no such value"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(RegistryGetValue(HKEY_LOCAL_MACHINE, kSettingsKey, row.name), row.expected) << row.why;
    }
    // The value exists under neither this subkey nor the other root, so a missing key must read as
    // empty text instead of raising an error.
    EXPECT_EQ(RegistryGetValue(HKEY_LOCAL_MACHINE, "Software\\Elsewhere", "FileSize"), RegistryValue(""s));
    EXPECT_EQ(RegistryGetValue(HKEY_CURRENT_USER, kSettingsKey, "FileSize"), RegistryValue(""s));
}

TEST_F(Registry, SetValueStoresNumbersAsDwordAndOtherTextAsTrimmedSz)
{
    // Each row gives the argument, the exact bytes expected in the store, and what
    // RegistryGetValue then returns. Only spaces are trimmed: " ab " loses them while "\tab" keeps
    // its tab. A fraction exactly halfway goes to the even neighbour, so 2.5 gives 2 and 3.5 gives
    // 4, whereas 2.51 is past the half and gives 3. "-2147483648.5" still fits because it rounds
    // to the even -2147483648.
    const struct {
        RegistryArgument argument;
        Stored expected;
        RegistryValue readBack;
    } cases[] = {
        {std::int64_t{2}, dword(2), 2},
        {std::int64_t{kLongMin}, dword(kLongMin), kLongMin},
        {"12"s, dword(12), 12},
        {" -7 "s, dword(-7), -7},
        {"+3"s, dword(3), 3},
        {"2147483647"s, dword(2147483647), 2147483647},
        // Fractions round half to even.
        {"2.5"s, dword(2), 2},
        {"3.5"s, dword(4), 4},
        {"-2.5"s, dword(-2), -2},
        {"2.51"s, dword(3), 3},
        {".5"s, dword(0), 0},
        {"-2147483648.5"s, dword(kLongMin), kLongMin},
        {" ab "s, text("ab"), "ab"s},
        {""s, text(""), ""s},
        {"   "s, text(""), ""s},
        {"\tab"s, text("\tab"), "\tab"s},
        {"Café"s, text("Caf\xe9"), "Café"s},
        // Not numbers by the plain decimal rule.
        {"1e3"s, text("1e3"), "1e3"s},
        {"&H10"s, text("&H10"), "&H10"s},
        {"1,000"s, text("1,000"), "1,000"s},
        {"12abc"s, text("12abc"), "12abc"s},
        {"1 2"s, text("1 2"), "1 2"s},
        {"-"s, text("-"), "-"s},
        {"."s, text("."), "."s},
    };
    for (const auto& row : cases) {
        // Quotes mark the text arguments, so a failure shows whether the number 12 or the text
        // "12" was passed.
        const std::string shown = std::holds_alternative<std::string>(row.argument)
            ? "\"" + std::get<std::string>(row.argument) + "\""
            : std::to_string(std::get<std::int64_t>(row.argument));
        // The rows share one value name, so each write also has to replace the type left by the
        // row before, such as a text after a number.
        RegistrySetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Value", row.argument);
        EXPECT_EQ(stored("Value"), row.expected) << shown;
        EXPECT_EQ(RegistryGetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Value"), row.readBack) << shown;
    }
}

TEST_F(Registry, ANumberBeyond32BitsRaisesOverflowAndWritesNothing)
{
    // Gives the value a known content, so that a write slipping through before the error would
    // show.
    RegistrySetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", std::int64_t{1});
    // The first two lie one step outside the signed 32-bit range. "2147483647.5" is inside it
    // until rounding: the even neighbour is 2147483648, so the check must follow the rounding. The
    // run of nines does not fit 64 bits either.
    const RegistryArgument tooLarge[] = {
        std::int64_t{2147483648}, std::int64_t{-2147483649}, "2147483648"s,
        " -2147483649 "s,         "2147483647.5"s,           "99999999999999999999999999"s,
    };
    for (const auto& argument : tooLarge) {
        // The missing subkey proves the order of work: the number is converted before the key is
        // opened or created, otherwise the failed call would leave an empty key behind.
        for (const char* subkey : {kSettingsKey, "Software\\Missing"}) {
            try {
                RegistrySetValue(HKEY_LOCAL_MACHINE, subkey, "Language", argument);
                // Reached only when nothing was thrown. It records the failure without leaving the
                // loop, so the remaining arguments are still tried.
                ADD_FAILURE() << "no overflow";
            } catch (const UpdaterError& error) {
                EXPECT_EQ(error.number(), kOverflowError);
                EXPECT_EQ(error.description(), "Overflow");
            }
        }
        EXPECT_EQ(stored("Language"), dword(1));
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, "Software\\Missing")) << "not even the key";
    }
}

TEST_F(Registry, RegistryNumberReadsNumbersAndNumericTexts)
{
    // Texts follow the same decimal rule as RegistrySetValue, with trimming and half-to-even
    // rounding, but the result is 64 bits wide: 99999999999 comes back whole here where storing it
    // would overflow. A text that is no number gives nullopt, not 0.
    const struct {
        RegistryValue value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {5, 5},
        {-1, -1},
        {"12"s, 12},
        {" 7 "s, 7},
        {"2.5"s, 2},
        {"99999999999"s, 99999999999},
        {"x"s, std::nullopt},
        {""s, std::nullopt},
        {"1e3"s, std::nullopt},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(RegistryNumber(row.value), row.expected);
    }
}

TEST_F(Registry, SetValueOnAMissingKeyCreatesTheWholePath)
{
    RegistrySetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", std::int64_t{2});
    // The parent keys are checked one by one, since a single write has to create each level of the
    // path.
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, "Software"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, "Software\\Brelloway Ltd"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kSettingsKey));
    EXPECT_EQ(stored("Language"), dword(2));

    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, "Software\\Brelloway Ltd\\Other"));
    RegistryCreateKey(HKEY_LOCAL_MACHINE, "Software\\Brelloway Ltd\\Other");
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, "Software\\Brelloway Ltd\\Other"));
}

TEST_F(Registry, DeleteValueTouchesOnlyAValueThatIsThere)
{
    // With no key at all, the delete must neither fail nor create the key on its way to the value.
    RegistryDeleteValue(HKEY_LOCAL_MACHINE, kSettingsKey, "FirstRun");
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kSettingsKey));
#ifndef _WIN32
    EXPECT_FALSE(std::filesystem::exists(storeFile_)) << "a missing key is not created";
#endif

    // Must be spelled just as the store writes it, because the text is compared byte for byte
    // after the deletes.
    const std::string original =
        "REGEDIT4\n\n" + kSection + "\"FirstRun\"=dword:00000000\n\"Language\"=dword:00000001\n";
    writeStore(original);
    // Two ways of finding nothing: the key is missing, then the key is there but the value is not.
    // Neither may alter the file.
    RegistryDeleteValue(HKEY_LOCAL_MACHINE, "Software\\Brelloway Ltd\\Missing", "FirstRun");
    RegistryDeleteValue(HKEY_LOCAL_MACHINE, kSettingsKey, "NotThere");
    EXPECT_EQ(storeText(), original);

    RegistryDeleteValue(HKEY_LOCAL_MACHINE, kSettingsKey, "FirstRun");
    EXPECT_EQ(storeText(), "REGEDIT4\n\n" + kSection + "\"Language\"=dword:00000001\n");
}

TEST_F(Registry, AWriteKeepsEveryOtherValueAsItWas)
{
    // Includes an expandable text and a binary value, which the procedures read as empty. A
    // rewrite built from what they understand would lose both.
    const std::string before = "REGEDIT4\n\n" + kSection +
        "\"Language\"=dword:00000001\n"
        "\"FileSize\"=dword:0001d4c0\n"
        "\"Temp\"=hex(2):25,54,45,4d,50,25,00\n"
        "\"Blob\"=hex:00,ff\n"
        "\"Name\"=\"Fran\xe7"
        "ais\"\n";
    writeStore(before);
    EXPECT_EQ(RegistryGetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Temp"), RegistryValue(""s));
    EXPECT_EQ(RegistryGetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Blob"), RegistryValue(""s));

    RegistrySetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", "2"s);
    std::string after = before;
    // 14 is the length of "dword:00000001". The search finds Language, as it stands first and
    // FileSize holds other digits.
    after.replace(after.find("dword:00000001"), 14, "dword:00000002");
    EXPECT_EQ(storeText(), asStored(after));
}

#ifndef _WIN32
// A store that cannot be written, and the installed default: the settings file's. On Windows
// the registry is written by the installer, and writes under Wine always succeed.

TEST_F(Registry, StoreFailuresAreSilentAndLeaveTheOldValue)
{
    // Written before the limit applies, so there is an old value that the failed writes could
    // damage.
    RegistrySetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", std::int64_t{1});
    {
        const FileSizeLimit diskFull;
        EXPECT_NO_THROW(RegistrySetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", std::int64_t{2}));
        EXPECT_NO_THROW(RegistrySetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Added", "text"s));
        EXPECT_NO_THROW(RegistryDeleteValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Language"));
        EXPECT_NO_THROW(RegistryCreateKey(HKEY_LOCAL_MACHINE, "Software\\New"));
    }
    // These reads run after the block, when the FileSizeLimit object is gone, and show the state
    // before the failed calls: Language is still 1, and neither the value nor the key was added.
    EXPECT_EQ(RegistryGetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Language"), RegistryValue(1));
    EXPECT_EQ(RegistryGetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Added"), RegistryValue(""s));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, "Software\\New"));

    // A store that cannot exist at all: its folder is a plain file.
    writeText(folder_ / "plain", "not a folder");
    ::setenv("HALVORAN_REGISTRY", (folder_ / "plain" / "registry.reg").c_str(), 1);
    // The store path now leads through a plain file, so no folder can be made for it. The earlier
    // store is out of reach, which is why Language reads as empty below and not as 1.
    EXPECT_NO_THROW(RegistrySetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", std::int64_t{2}));
    EXPECT_NO_THROW(RegistryCreateKey(HKEY_LOCAL_MACHINE, kSettingsKey));
    EXPECT_EQ(RegistryGetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Language"), RegistryValue(""s));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kSettingsKey));
}

TEST_F(Registry, TheInstalledDefaultFileMarksTheFirstRun)
{
    const std::filesystem::path installed = HALVORAN_SHIPPED_REGISTRY;
    const std::string shipped = readText(installed);
    ASSERT_FALSE(shipped.empty()) << installed;
    // The test works on a copy in defaultFile_, so the delete below cannot touch the installed
    // file itself.
    writeText(defaultFile_, shipped);

    EXPECT_EQ(RegistryGetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "FirstRun"), RegistryValue(1));
    // The deletion has to hold on later reads although the default file still contains the value,
    // as the last check of its text confirms.
    RegistryDeleteValue(HKEY_LOCAL_MACHINE, kSettingsKey, "FirstRun");
    EXPECT_EQ(RegistryGetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "FirstRun"), RegistryValue(""s));
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kSettingsKey));
    EXPECT_EQ(readText(defaultFile_), shipped);
}

TEST_F(Registry, TheDefaultFileInstalledWithTheProgramComesBeforeTheConfiguredOne)
{
    const auto bin = folder_ / "moved" / "bin";
    // Normalised as text only, without looking at the disk, so that the expected path has no dot
    // parts left when it is compared as a string.
    const auto besideProgram = (bin / build::kDefaultRegistryFromProgram).lexically_normal();
    std::filesystem::create_directories(bin);
    EXPECT_EQ(InstalledDefaultSettingsFile(bin.string()), build::kDefaultRegistryFile) << "none installed with it";

    // Creates a folder at the very path where the file is looked for, so a check for mere
    // existence would wrongly accept it.
    std::filesystem::create_directories(besideProgram);
    EXPECT_EQ(InstalledDefaultSettingsFile(bin.string()), build::kDefaultRegistryFile) << "a folder is no file";

    // The folder must go before a file can take its name. Its parent folders stay and receive the
    // file.
    std::filesystem::remove(besideProgram);
    writeText(besideProgram, "REGEDIT4\n");
    EXPECT_EQ(InstalledDefaultSettingsFile(bin.string()), besideProgram.string());
}

#endif

} // namespace
