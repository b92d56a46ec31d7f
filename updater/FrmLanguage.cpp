// The language chooser's logic and the two stored settings it looks after: the language, and
// the expected size of the data download, kept under the program's settings key.

#include "FrmLanguage.h"

#include "basRegistry.h"
#include "program_state.h"
#include "text_catalogue.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

namespace updater {

namespace {

ui::LanguageChooser* gChooser = nullptr;
ui::MessageBoxes* gBoxes = nullptr;

constexpr const char* kLanguageValue = "Language";
constexpr const char* kFileSizeValue = "FileSize";
constexpr const char* kFirstRunValue = "FirstRun";
constexpr std::int32_t kFirstRunFileSize = 120000;

// Always in English: the user may not have chosen a language that works yet.
constexpr const char* kStoreFailedTitle = "Halvoran Updater Error";
constexpr const char* kStoreFailedText = "The language could not be stored in the registry";

RegistryValue ReadSetting(const char* name)
{
    return RegistryGetValue(HKEY_LOCAL_MACHINE, kSettingsKey, name);
}

void StoreSetting(const char* name, std::int64_t value)
{
    RegistrySetValue(HKEY_LOCAL_MACHINE, kSettingsKey, name, value);
}

// The marker counts in any form but the empty text: a number of any value, or a text.
bool IsFirstRun()
{
    const RegistryValue marker = ReadSetting(kFirstRunValue);
    const auto* text = std::get_if<std::string>(&marker);
    return text == nullptr || !text->empty();
}

// A stored number that the program's value cannot hold is treated as no number at all.
template <typename Number>
void LoadNumber(const char* name, Number& target)
{
    const std::optional<std::int64_t> stored = RegistryNumber(ReadSetting(name));
    if (stored && *stored >= std::numeric_limits<Number>::min() && *stored <= std::numeric_limits<Number>::max())
        target = static_cast<Number>(*stored);
}

void CloseChooser()
{
    if (gChooser != nullptr && gChooser->loaded())
        gChooser->close();
}

} // namespace

void SetLanguageControls(ui::LanguageChooser* chooser, ui::MessageBoxes* boxes)
{
    gChooser = chooser;
    gBoxes = boxes;
    if (gChooser != nullptr)
        gChooser->setClickHandler([](int index) { cmdLanguage_Click(index); });
}

void LoadLanguage()
{
    if (IsFirstRun()) {
        RegistryCreateKey(HKEY_LOCAL_MACHINE, kSettingsKey);
        intLanguage = 0;
        // A flag press stores its choice and closes the chooser; the close box leaves English.
        if (gChooser != nullptr)
            gChooser->showModal();
        StoreSetting(kLanguageValue, intLanguage);
        lngFileSize = kFirstRunFileSize;
        StoreSetting(kFileSizeValue, lngFileSize);
        RegistryDeleteValue(HKEY_LOCAL_MACHINE, kSettingsKey, kFirstRunValue);
    } else {
        LoadNumber(kLanguageValue, intLanguage);
        LoadNumber(kFileSizeValue, lngFileSize);
    }
    CloseChooser();
}

void SaveLanguage(const std::int16_t& intLang)
{
    StoreSetting(kLanguageValue, intLang);
    // The store says nothing when it fails; only reading back tells.
    const std::optional<std::int64_t> stored = RegistryNumber(ReadSetting(kLanguageValue));
    if ((!stored || *stored != intLang) && gBoxes != nullptr)
        gBoxes->show(kStoreFailedTitle, kStoreFailedText, MessageIcon::None);
    intLanguage = intLang;
    if (gChooser != nullptr)
        gChooser->close();
}

void cmdLanguage_Click(int index)
{
    // A flag's index counts the choosable languages only.
    const auto at = static_cast<std::size_t>(index);
    const auto intLang = index >= 0 && at < kChoosableLanguages.size() ? kChoosableLanguages[at].number
                                                                       : static_cast<std::int16_t>(index);
    SaveLanguage(intLang);
}

void ShowLanguageChooser()
{
    if (gChooser != nullptr)
        gChooser->showModeless();
}

} // namespace updater
