// The language choice and the two stored settings: what a start reads, what a first run
// writes, and what a choice that cannot be stored does.

#include "FrmLanguage.h"
#include "program_state.h"

#include "fake_controls.h"
#include "settings_file_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

using namespace updater;
using testsupport::FakeLanguageChooser;
using testsupport::FakeMessageBoxes;

namespace {

// Ends with a newline so that value lines can be appended directly.
constexpr const char* kSection = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n";
constexpr const char* kStoreFailedText = "The language could not be stored in the registry";

class LanguageSettings : public SettingsFileTest {
protected:
    // The language and the file size are globals that would carry over from the test before, so
    // they go back to 0 here.
    void SetUp() override
    {
        SettingsFileTest::SetUp();
        intLanguage = 0;
        lngFileSize = 0;
        SetLanguageControls(&chooser, &boxes);
    }
    // The chooser and the boxes are members of this fixture, so the program's pointers to them are
    // withdrawn before they are destroyed.
    void TearDown() override
    {
        SetLanguageControls(nullptr, nullptr);
        SettingsFileTest::TearDown();
    }

    // The settings key holding these value lines, in the store's own file form.
    void writeSettings(const std::string& valueLines) const
    {
        std::string text = kSection;
        text += valueLines;
        writeStore(text);
    }

    // What the store file holds for a value of the settings key ("dword:00000001", "\"2\""),
    // or nothing when the value is not there.
    std::optional<std::string> stored(const std::string& name) const
    {
        const std::string text = storeText();
        // The search text starts with a newline and a quote, so a name that is merely the tail of
        // a longer one does not match. For Language it is a newline followed by "Language"=, and
        // the rest of that line is returned as it stands. On a last line without a newline, substr
        // stops at the end of the text.
        std::string line = "\n\"";
        line += name;
        line += "\"=";
        const std::size_t at = text.find(line);
        if (at == std::string::npos)
            return std::nullopt;
        const std::size_t start = at + line.size();
        return text.substr(start, text.find('\n', start) - start);
    }

    // The user presses this flag while the chooser is up at start; with none, closes it.
    void pressOnShow(std::optional<int> index)
    {
        // The index is captured by value because the callback runs after pressOnShow has returned.
        // Without an index it presses nothing, which stands for the user closing the chooser.
        chooser.onShowModal = [this, index] {
            if (index)
                chooser.click(*index);
        };
    }

    FakeLanguageChooser chooser;
    FakeMessageBoxes boxes;
};

// The marker makes LoadLanguage show the chooser modally, then store the choice and a starting
// size of 120000 and remove the marker. Closing without a choice is a choice too: language 0 is
// stored and the marker still goes.
TEST_F(LanguageSettings, AFirstRunStoresTheChoiceAndTheSizeAndDropsTheMarker)
{
    struct Case {
        const char* why;
        std::optional<int> pressed;
        std::int16_t language;
        const char* storedLanguage;
    };
    const Case cases[] = {
        {"the French flag", 1, 1, "dword:00000001"},
        {"the Dutch flag", 2, 2, "dword:00000002"},
        {"closed with its close box: English", std::nullopt, 0, "dword:00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        writeSettings("\"FirstRun\"=dword:00000001\n");
        intLanguage = 0;
        lngFileSize = 0;
        // A new chooser starts its counts from zero and has no hook, so pressOnShow has to come
        // after this.
        chooser = {};
        SetLanguageControls(&chooser, &boxes);
        pressOnShow(c.pressed);

        LoadLanguage();

        EXPECT_EQ(chooser.modalShows, 1);
        EXPECT_FALSE(chooser.loaded()) << "no chooser stays loaded after the start";
        EXPECT_EQ(intLanguage, c.language);
        EXPECT_EQ(lngFileSize, 120000);
        EXPECT_EQ(stored("Language"), c.storedLanguage);
        EXPECT_EQ(stored("FileSize"), "dword:0001d4c0"); // 120000
        EXPECT_EQ(stored("FirstRun"), std::nullopt);
        EXPECT_TRUE(boxes.shown.empty());
    }
}

// What counts is whether the marker reads as a value, not which value: the number 0 makes a first
// run, while an empty text does not.
TEST_F(LanguageSettings, OnlyAMarkerThatReadsAsSomethingMakesAFirstRun)
{
    struct Case {
        const char* why;
        const char* marker;
        bool firstRun;
    };
    const Case cases[] = {
        {"a number, even 0", "\"FirstRun\"=dword:00000000\n", true},
        {"a text", "\"FirstRun\"=\"yes\"\n", true},
        {"an empty text reads as nothing", "\"FirstRun\"=\"\"\n", false},
        {"a type the store does not understand", "\"FirstRun\"=hex:01,02\n", false},
        {"no marker", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string values = c.marker;
        values += "\"Language\"=dword:00000002\n";
        writeSettings(values);
        // Taken before the load, so the comparison below catches a rewrite of any part of the
        // store, not just of the two settings.
        const std::string before = storeText();
        chooser = {};
        SetLanguageControls(&chooser, &boxes);

        LoadLanguage();

        EXPECT_EQ(chooser.modalShows, c.firstRun ? 1 : 0);
        // No hook is set in these rows, so the chooser closes without a flag being pressed, and
        // the marker must go all the same.
        if (c.firstRun) {
            EXPECT_EQ(stored("FirstRun"), std::nullopt);
        } else {
            EXPECT_EQ(storeText(), before) << "a later start writes nothing";
            EXPECT_EQ(intLanguage, 2);
        }
    }
}

// Each setting is judged on its own, and one that cannot be used leaves the held value in place.
// ffffffff reads as -1 and fits the 16-bit language, but 00008000 is 32768, one past the largest
// value, 32767, so language 3 stays. The text 99999999999 is beyond 2147483647, so size 4242
// stays.
TEST_F(LanguageSettings, ALaterStartTakesOnlyNumbersTheProgramCanHold)
{
    // Before the load the program holds Finnish and a size of its own, so that a value that is
    // kept shows as kept.
    constexpr std::int16_t kHeldLanguage = 3;
    constexpr std::int32_t kHeldSize = 4242;
    struct Case {
        const char* why;
        const char* values;
        std::int16_t language;
        std::int32_t fileSize;
    };
    const Case cases[] = {
        {"numbers", "\"Language\"=dword:00000001\n\"FileSize\"=dword:000249f0\n", 1, 150000},
        {"a text that reads as a number", "\"Language\"=\"2\"\n\"FileSize\"=\"130000\"\n", 2, 130000},
        {"a language no text has: sent to the server as it is", "\"Language\"=dword:00000007\n", 7, kHeldSize},
        {"all bits set is -1", "\"Language\"=dword:ffffffff\n", -1, kHeldSize},
        {"past the 16-bit language", "\"Language\"=dword:00008000\n", kHeldLanguage, kHeldSize},
        {"a text past the 32-bit size", "\"FileSize\"=\"99999999999\"\n", kHeldLanguage, kHeldSize},
        {"texts that are no numbers", "\"Language\"=\"Dutch\"\n\"FileSize\"=\"big\"\n", kHeldLanguage, kHeldSize},
        {"types the store does not understand", "\"Language\"=hex:02\n\"FileSize\"=hex(2):31,00\n", kHeldLanguage,
         kHeldSize},
        {"nothing stored", "", kHeldLanguage, kHeldSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        writeSettings(c.values);
        const std::string before = storeText();
        intLanguage = kHeldLanguage;
        lngFileSize = kHeldSize;

        LoadLanguage();

        EXPECT_EQ(intLanguage, c.language);
        EXPECT_EQ(lngFileSize, c.fileSize);
        EXPECT_EQ(storeText(), before);
        EXPECT_EQ(chooser.modalShows, 0);
    }
}

TEST_F(LanguageSettings, NoSettingsAtAllMeansEnglishNoSizeAndNothingWritten)
{
    // Nothing was written before this load. The globals keep the zeros from SetUp, and the load
    // must not create or extend the store just by reading it.
    LoadLanguage();

    EXPECT_EQ(intLanguage, 0);
    EXPECT_EQ(lngFileSize, 0);
    EXPECT_EQ(chooser.modalShows, 0);
#ifdef _WIN32
    EXPECT_EQ(storeText(), "REGEDIT4\n") << "nothing written";
#else
    EXPECT_FALSE(std::filesystem::exists(storeFile_));
#endif
}

#ifndef _WIN32
// The installed default file and stores that cannot be written are the settings file's. On
// Windows the installer writes the first-run marker, and writes under Wine always succeed.

TEST_F(LanguageSettings, ANewUserSeededWithTheMarkerChoosesOnlyOnce)
{
    // The marker comes from the default file and not from the user's own store, so the first load
    // has to leave something behind that keeps the second from seeing it again.
    writeText(defaultFile_, std::string(kSection) + "\"FirstRun\"=dword:00000001\n");
    pressOnShow(1);
    LoadLanguage();
    ASSERT_EQ(chooser.modalShows, 1);

    // Cleared so that the values checked after the second load can come only from what the first
    // one stored.
    intLanguage = 0;
    lngFileSize = 0;
    LoadLanguage();

    EXPECT_EQ(chooser.modalShows, 1) << "the second start is not a first run";
    EXPECT_EQ(intLanguage, 1);
    EXPECT_EQ(lngFileSize, 120000);
}
#endif

TEST_F(LanguageSettings, AChoiceFromTheMenuIsStoredAndClosesTheChooser)
{
    writeSettings("\"Language\"=dword:00000000\n");
    // The menu's chooser is modeless: this call returns with it still open, and the later click
    // does the storing, the change of language and the closing.
    ShowLanguageChooser();
    ASSERT_EQ(chooser.modelessShows, 1);
    ASSERT_TRUE(chooser.loaded());

    chooser.click(2);

    EXPECT_EQ(intLanguage, 2);
    EXPECT_EQ(stored("Language"), "dword:00000002");
    EXPECT_FALSE(chooser.loaded());
    EXPECT_TRUE(boxes.shown.empty());
}

#ifndef _WIN32
TEST_F(LanguageSettings, AChoiceThatCannotBeStoredIsSaidInEnglishAndStillApplies)
{
    writeSettings("\"Language\"=dword:00000000\n");
    intLanguage = 1; // the box is English whatever the language
    ShowLanguageChooser();
    {
        // The limit covers the click alone, so only the storing of the choice runs under it.
        FileSizeLimit noWrites;
        chooser.click(2);
    }

    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Halvoran Updater Error");
    EXPECT_EQ(boxes.shown[0].text, kStoreFailedText);
    EXPECT_EQ(boxes.shown[0].icon, MessageIcon::None);
    EXPECT_EQ(intLanguage, 2);
    EXPECT_FALSE(chooser.loaded());
    // The store keeps the old language while the running program uses 2, so the two differ from
    // here on.
    EXPECT_EQ(stored("Language"), "dword:00000000");
}

TEST_F(LanguageSettings, AFirstRunThatCannotWriteIsAFirstRunAgainNextTime)
{
    writeSettings("\"FirstRun\"=dword:00000001\n");
    pressOnShow(1);
    {
        FileSizeLimit noWrites;
        LoadLanguage();
    }
    // One box for the whole first run, though it has the language, the size and the marker to
    // write.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, kStoreFailedText);
    EXPECT_EQ(intLanguage, 1) << "the choice applies to the running program";
    EXPECT_EQ(stored("FirstRun"), "dword:00000001");
    EXPECT_EQ(stored("Language"), std::nullopt);

    // The store can be written again, but the marker is still there, so this load asks once more.
    // The chooser was not replaced, so its count goes on from 1 to 2.
    pressOnShow(std::nullopt);
    LoadLanguage();
    EXPECT_EQ(chooser.modalShows, 2);
}

#endif

} // namespace
