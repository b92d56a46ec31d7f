/*
 * Passes the box function to TracedMessageBoxes as a template argument, so the binding is fixed at
 * compile time.
 */
#pragma once

// The boxes over QMessageBox.

#include "traced_message_boxes.h"

namespace updater::qtui {

void showMessageBox(const std::string& title, const std::string& text, MessageIcon icon,
                    std::optional<std::uint32_t> closeAfterMs);

using MessageBoxesControl = TracedMessageBoxes<showMessageBox>;

} // namespace updater::qtui
