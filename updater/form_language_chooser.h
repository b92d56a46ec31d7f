#pragma once

// What both fronts' language choosers share: the click handler, and no copies of a window.

#include "controls.h"

#include <functional>

namespace updater {

class FormLanguageChooser : public ui::LanguageChooser {
public:
    FormLanguageChooser() = default;
    FormLanguageChooser(const FormLanguageChooser&) = delete;
    FormLanguageChooser& operator=(const FormLanguageChooser&) = delete;

    void setClickHandler(std::function<void(int index)> handler) final { handler_ = std::move(handler); }

protected:
    // A flag was pressed; the handler usually closes this very window.
    void clicked(int index)
    {
        if (handler_) {
            handler_(index);
        }
    }

private:
    std::function<void(int index)> handler_;
};

} // namespace updater
