#pragma once

// ui::MessageBoxes as both fronts show them. With a trace sink (--verbose) each box is also
// written as one line, "box: <title>: <text>", line breaks in the text written as \n.
//
// For unattended runs (demos, end-to-end tests): when HALVORAN_MESSAGE_TIMEOUT holds a number
// of seconds (fractions allowed, 0 for at once), every box closes itself after that time as if
// OK had been pressed; HALVORAN_TIME_SCALE shortens that time as it does every other.

#include "controls.h"
#include "message_timeout.h"
#include "time_scale.h"
#include "trace_text.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace updater {

// showBox: the toolkit's box, modal, closing itself after closeAfterMs when there is one.
using ShowBox = void (*)(const std::string& title, const std::string& text, MessageIcon icon,
                         std::optional<std::uint32_t> closeAfterMs);

template <ShowBox showBox>
class TracedMessageBoxes final : public ui::MessageBoxes {
public:
    explicit TracedMessageBoxes(std::function<void(const std::string& line)> trace = {}) : trace_(std::move(trace)) {}

    void show(const std::string& title, const std::string& text, MessageIcon icon) override
    {
        if (trace_) {
            trace_("box: " + TraceLine(title) + ": " + TraceLine(text));
        }
        std::optional<std::uint32_t> closeAfterMs;
        if (const auto timeout = messageTimeoutMs()) {
            closeAfterMs = ScaledMilliseconds(static_cast<std::uint32_t>(*timeout));
        }
        showBox(title, text, icon, closeAfterMs);
    }

private:
    std::function<void(const std::string& line)> trace_;
};

// The box of the front the program is built with; each front defines it.
void ShowMessageBox(const std::string& title, const std::string& text, MessageIcon icon,
                    std::optional<std::uint32_t> closeAfterMs);

using MessageBoxesControl = TracedMessageBoxes<ShowMessageBox>;

} // namespace updater
