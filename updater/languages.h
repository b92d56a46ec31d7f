#pragma once

// Every language-dependent text tests the language number against 1, 2, 3 and 4 and takes
// English otherwise. Texts are UTF-8.

#include "program_state.h"

#include <string>

namespace updater {

struct LanguageTexts {
    const char* english;
    const char* french;
    const char* dutch;
    const char* finnish = nullptr; // null: English
    const char* swedish = nullptr; // null: English
};

inline std::string PickText(const LanguageTexts& texts, std::int16_t language = intLanguage)
{
    switch (language) {
    case 1: return texts.french;
    case 2: return texts.dutch;
    case 3: return texts.finnish != nullptr ? texts.finnish : texts.english;
    case 4: return texts.swedish != nullptr ? texts.swedish : texts.english;
    default: return texts.english;
    }
}

} // namespace updater
