#pragma once

// ui::MessageBoxes over MessageBoxA, modal for the whole task.
//
// For unattended runs (demos, end-to-end tests) HALVORAN_MESSAGE_TIMEOUT closes every box by
// itself as if OK had been pressed; HALVORAN_TIME_SCALE shortens that time as it does every
// other. With a trace sink (--verbose) each box is also written as one line,
// "box: <title>: <text>", line breaks in the text written as \n.

#include "controls.h"

#include <functional>
#include <string>

namespace updater::win32 {

class MessageBoxesControl final : public ui::MessageBoxes {
public:
    explicit MessageBoxesControl(std::function<void(const std::string& line)> trace = {}) : trace_(std::move(trace)) {}
    void show(const std::string& title, const std::string& text, MessageIcon icon) override;

private:
    std::function<void(const std::string& line)> trace_;
};

} // namespace updater::win32
