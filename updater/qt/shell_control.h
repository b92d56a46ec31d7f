#pragma once

// ui::Shell: web pages and files open in the desktop's browser or viewer through xdg-open.

#include "controls.h"

namespace updater::qtui {

class ShellControl final : public ui::Shell {
public:
    // The address goes to xdg-open as one argument; no shell ever reads it.
    void openWebPage(const std::string& url) override;
    // The path goes as a file address, so that no name can read as an option or another scheme.
    void openFile(const std::string& path) override;
};

} // namespace updater::qtui
