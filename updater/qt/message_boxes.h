#pragma once

// ui::MessageBoxes over QMessageBox.
//
// For unattended runs (demos, end-to-end tests): when HALVORAN_MESSAGE_TIMEOUT holds a number
// of seconds (fractions allowed, 0 for at once), every box closes itself after that time as if
// OK had been pressed; HALVORAN_TIME_SCALE shortens that time as it does every other. With a
// trace sink (--verbose) each box is also written as one line, "box: <title>: <text>", line
// breaks in the text written as \n.

#include "controls.h"
#include "message_timeout.h"

#include <functional>
#include <optional>
#include <string>

namespace updater::qtui {

class MessageBoxesControl final : public ui::MessageBoxes {
public:
    explicit MessageBoxesControl(std::function<void(const std::string& line)> trace = {}) : trace_(std::move(trace)) {}
    void show(const std::string& title, const std::string& text, MessageIcon icon) override;

private:
    std::function<void(const std::string& line)> trace_;
};

} // namespace updater::qtui
