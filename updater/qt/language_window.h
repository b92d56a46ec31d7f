#pragma once

// The chooser window FrmLanguage: a flag button for each choosable language on black, nothing else.

#include "form_layout.h"

#include <QDialog>

#include <array>
#include <functional>

class QPushButton;

namespace updater::qtui {

class LanguageWindow final : public QDialog {
    Q_OBJECT

public:
    // A click on a flag calls onClick with the flag's index, which is its language number.
    LanguageWindow(QWidget* owner, const std::function<void(int index)>& onClick);

    QPushButton& cmdLanguage(int index) const { return *buttons_.at(static_cast<std::size_t>(index)); }

private:
    std::array<QPushButton*, layout::kFlags.size()> buttons_{};
};

} // namespace updater::qtui
