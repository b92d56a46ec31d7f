#pragma once

// ui::Shell: web pages open in the desktop's browser through xdg-open.

#include "controls.h"

namespace updater::qtui {

class ShellControl final : public ui::Shell {
public:
    // The address goes to xdg-open as one argument; no shell ever reads it.
    void openWebPage(const std::string& url) override;
};

} // namespace updater::qtui
