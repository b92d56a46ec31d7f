#pragma once

// The boxes over MessageBoxA, modal for the whole task.

#include "traced_message_boxes.h"

namespace updater::win32 {

void showMessageBox(const std::string& title, const std::string& text, MessageIcon icon,
                    std::optional<std::uint32_t> closeAfterMs);

using MessageBoxesControl = TracedMessageBoxes<showMessageBox>;

} // namespace updater::win32
