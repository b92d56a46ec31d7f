#pragma once

// ui::Shell: web pages open in the user's browser, files in their own program, through ShellExecute.

#include "controls.h"

namespace updater::win32 {

class ShellControl final : public ui::Shell {
public:
    void openWebPage(const std::string& url) override;
    void openFile(const std::string& path) override;
};

} // namespace updater::win32
