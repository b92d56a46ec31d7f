#pragma once

// The language chooser and the two stored settings, "Language" and "FileSize".

#include "controls.h"

#include <cstdint>

namespace updater {

// The chooser window and the message boxes the language procedures use; set at start.
void SetLanguageControls(ui::LanguageChooser* chooser, ui::MessageBoxes* boxes);

void LoadLanguage();
void SaveLanguage(const std::int16_t& intLang);
void cmdLanguage_Click(int index);
// Shows the chooser modeless (from the menu).
void ShowLanguageChooser();

} // namespace updater
