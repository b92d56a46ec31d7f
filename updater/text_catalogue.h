#pragma once

// Every text the user reads that differs by language, reached through Text(). A language is one
// row of kLanguages and one column of the text table; its flag picture is
// assets/flag-<code>.png, which both fronts find by that name. Texts are UTF-8.

#include "program_state.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace updater {

struct Language {
    std::int16_t number;     // stored in the settings and sent to the server; its column in the table
    const char* code;        // its flag is flag-<code>.png
    const char* name;        // the tip on its flag in the chooser
    bool choosable;          // the chooser offers it, in this order
    bool fallsBackToEnglish; // may leave a text to English
    // 0: each download error keeps its own number. French reports both under one of its own.
    std::int32_t downloadErrorNumber;
};

inline constexpr std::array<Language, 5> kLanguages{{
    {0, "uk", "English", true, false, 0},
    // 0x800403E8 read as a signed 32-bit number.
    {1, "fr", "French", true, false, -2147220504},
    {2, "nl", "Dutch", true, false, 0},
    {3, "fi", "Finnish", false, true, 0},
    {4, "sv", "Swedish", false, true, 0},
}};

inline constexpr std::size_t kLanguageCount = kLanguages.size();

consteval std::size_t CountChoosable()
{
    std::size_t count = 0;
    for (const Language& language : kLanguages) {
        count += language.choosable ? 1 : 0;
    }
    return count;
}

// The chooser's flags in order: a flag's index picks the language at that index here.
inline constexpr std::array<Language, CountChoosable()> kChoosableLanguages = [] {
    std::array<Language, CountChoosable()> choosable{};
    std::size_t next = 0;
    for (const Language& language : kLanguages) {
        if (language.choosable) {
            choosable[next++] = language;
        }
    }
    return choosable;
}();

// A known language's row; English for any number the table does not hold.
const Language& LanguageFor(std::int16_t number);

enum class TextId {
    // The main window and its menu.
    WindowCaption,
    MenuMain,
    MenuTroubleshooting,
    MenuLanguage,
    MenuExit,
    MenuShowLog,
    // What a screen reader calls a control. LanguageName is each language's own name for itself.
    LanguageName,
    ProgressName,
    StatusName,
    // The notification-area icon's tips.
    TrayWaiting,
    TrayUpdating,
    TrayAnimation,   // set by every animation step
    TrayLastSuccess, // %1 the time the run ended
    TrayLastFailure, // %1 the time the run ended
    // The status label. CR LF breaks a line in the label.
    ConnectInstructions,
    SwitchOffAdvice,
    PleaseWait,
    ConnectingToUnit,
    ConnectingToServer,
    DownloadProgress, // followed by the percent and "%"
    DownloadFailed,
    AnswerError, // followed by the server's message
    DataDownloaded,
    UpdateFailed,
    UpdateSucceeded,
    // Boxes and the errors they show.
    DownloadErrorTitle,
    ConnectError,
    DownloadError,
    DeleteFailedTitle,
    DeleteFailedText,   // %1 the download file, %2 the unit data file, %3 the error's number, %4 its text
    MessageWindowClose, // the button of the window that shows a server's message whole
    // What the system shows whoever tries to suspend or shut down during the programming.
    ProgrammingBlocksSleep,
};

// The text in the given language, where a language without a text of its own gets English's,
// and a number no language has gets English.
std::string Text(TextId id, std::int16_t language = intLanguage);

// The text with %1 to %9 replaced by the arguments in one pass: what an argument brings in is
// never replaced again, and a % without an argument stays.
std::string FillText(std::string_view text, std::initializer_list<std::string_view> arguments);

} // namespace updater
