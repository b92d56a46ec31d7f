// The text catalogue where the compiler cannot check it: which column a language number reaches,
// the fallback to English, the filling of a text's places, and a flag picture for every language
// the chooser offers.

#include "text_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

using namespace updater;

namespace {

// Kept by hand: a new TextId has to be added here too, or the fallback test below passes without
// looking at it.
constexpr TextId kAllTexts[] = {
    TextId::WindowCaption,       TextId::MenuMain,           TextId::MenuTroubleshooting,
    TextId::MenuLanguage,        TextId::MenuExit,           TextId::MenuShowLog,
    TextId::TrayWaiting,         TextId::TrayUpdating,       TextId::TrayAnimation,
    TextId::ConnectInstructions, TextId::SwitchOffAdvice,    TextId::PleaseWait,
    TextId::ConnectingToUnit,    TextId::ConnectingToServer, TextId::DownloadProgress,
    TextId::DownloadFailed,      TextId::AnswerError,        TextId::DataDownloaded,
    TextId::UpdateFailed,        TextId::UpdateSucceeded,    TextId::DownloadErrorTitle,
    TextId::ConnectError,        TextId::DownloadError,      TextId::DeleteFailedTitle,
    TextId::DeleteFailedText,    TextId::LanguageName,       TextId::ProgressName,
    TextId::StatusName,
};

TEST(TextCatalogue, EachLanguageNumberReachesItsOwnColumn)
{
    // Five different tips: a number that reached another column would repeat one of them.
    std::set<std::string> tips;
    for (const Language& language : kLanguages) {
        tips.insert(Text(TextId::TrayWaiting, language.number));
    }
    // Different tips alone would not reveal two columns that had changed places, so the texts for
    // 1 and 4 are also checked word for word.
    EXPECT_EQ(tips.size(), kLanguageCount);
    EXPECT_EQ(Text(TextId::TrayWaiting, 1), "En attente du Halvoran..");
    EXPECT_EQ(Text(TextId::TrayWaiting, 4), "Väntar på Rovizeded..");
}

TEST(TextCatalogue, FinnishAndSwedishFallBackToEnglishOnlyWhereTheyHaveNoText)
{
    struct Case {
        TextId id;
        std::int16_t language;
        bool english;
        const char* reason;
    };
    // english says whether the text must equal the one for language 0. Some rows expect a
    // difference, so a catalogue that answered everything in English would fail too.
    const Case cases[] = {
        {TextId::UpdateSucceeded, 3, true, "Finnish has no success text"},
        {TextId::UpdateSucceeded, 4, true, "nor Swedish"},
        {TextId::MenuExit, 4, true, "the designed captions stand for Swedish"},
        {TextId::DownloadError, 3, true, "Finnish shows the English download error"},
        {TextId::DownloadError, 4, false, "Swedish has its own"},
        {TextId::UpdateFailed, 3, false, "Finnish has its own"},
        {TextId::ConnectError, 3, false, "Finnish has a text, though not this error's"},
        {TextId::UpdateSucceeded, 2, false, "Dutch never falls back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(Text(c.id, c.language) == Text(c.id, 0), c.english);
        // A text left out of the catalogue must not come through as an empty one, whichever way
        // the fallback went.
        EXPECT_FALSE(Text(c.id, c.language).empty());
    }
}

TEST(TextCatalogue, AnyOtherLanguageNumberGetsEnglish)
{
    // A stored number from another version, or a damaged setting.
    for (const std::int16_t number : {std::int16_t{-1}, std::int16_t{5}, std::int16_t{300}, std::int16_t{-32768}}) {
        SCOPED_TRACE(number);
        for (const TextId id : kAllTexts) {
            EXPECT_EQ(Text(id, number), Text(id, 0));
        }
        EXPECT_EQ(LanguageFor(number).number, 0);
    }
}

TEST(TextCatalogue, FillingReplacesEachPlaceOnceAndLeavesTheRest)
{
    struct Case {
        const char* text;
        const char* filled;
        const char* reason;
    };
    // The arguments are a, b%2 and c. In the first row %2 becomes b%2, and the %2 inside that
    // stays, which filling the places in repeated passes could get wrong. The last row shows that
    // %% is no escape: the first % is kept and %1 after it is still filled.
    const Case cases[] = {
        {"%1 and/or %2.", "a and/or b%2.", "what an argument brings in is not replaced again"},
        {"%3 %1", "c a", "places in any order"},
        {"1000/%9 : 100%", "1000/%9 : 100%", "a place without an argument, and a % at the end, stay"},
        {"%%1", "%a", "a % before a place stays"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(FillText(c.text, {"a", "b%2", "c"}), c.filled);
    }
}

TEST(TextCatalogue, EveryChoosableLanguageHasItsFlagPicture)
{
    std::set<std::string> codes;
    for (const Language& language : kLanguages) {
        // insert reports false for a code already in the set. Two languages with one code would
        // share a picture, and the file check below could not tell.
        EXPECT_TRUE(codes.insert(language.code).second) << language.code << ": two languages, one flag";
    }
    for (const Language& language : kChoosableLanguages) {
        // The file name is made from the language's code, so a changed code needs its picture
        // renamed to match.
        const std::filesystem::path flag =
            std::filesystem::path(HALVORAN_ASSETS_DIR) / (std::string("flag-") + language.code + ".png");
        // A missing file and a folder of that name both fail. The check is non-fatal, so one run
        // lists every picture that is absent.
        EXPECT_TRUE(std::filesystem::is_regular_file(flag)) << flag;
    }
}

} // namespace
