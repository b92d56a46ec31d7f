#pragma once

// ui::Shell: web pages open in the user's browser through ShellExecuteA.

#include "controls.h"

namespace updater::win32 {

class ShellControl final : public ui::Shell {
public:
    void openWebPage(const std::string& url) override;
};

} // namespace updater::win32
