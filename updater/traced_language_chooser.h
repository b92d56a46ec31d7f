#pragma once

// ui::LanguageChooser with the trace line "chooser: shown" whenever the chooser comes up, so that
// a run nobody watches (headless, a first start waiting for a language) says what it waits on.

#include "controls.h"

#include <functional>
#include <string>
#include <utility>

namespace updater {

class TracedLanguageChooser final : public ui::LanguageChooser {
public:
    TracedLanguageChooser(ui::LanguageChooser& chooser, std::function<void(const std::string& line)> trace)
        : chooser_(chooser), trace_(std::move(trace))
    {
    }

    void setClickHandler(std::function<void(int index)> handler) override
    {
        chooser_.setClickHandler(std::move(handler));
    }
    // Said before the window opens: a modal one returns only once it is closed again.
    void showModal() override
    {
        traceShown();
        chooser_.showModal();
    }
    void showModeless() override
    {
        traceShown();
        chooser_.showModeless();
    }
    void close() override { chooser_.close(); }
    bool loaded() const override { return chooser_.loaded(); }

private:
    void traceShown() const
    {
        if (trace_) {
            trace_("chooser: shown");
        }
    }

    ui::LanguageChooser& chooser_;
    std::function<void(const std::string& line)> trace_;
};

} // namespace updater
