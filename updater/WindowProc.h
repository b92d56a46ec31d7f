#pragma once

// The subclassing of the main window: the library's texts (message 2025) go into the journal,
// WM_DEVICECHANGE goes to the library, and every message then goes on to the window's own
// procedure.

#include "platform/messages.h"

#include "tethra.h"

#include <string>

namespace updater {

constexpr std::uint32_t WM_DESTROY = 2;
constexpr std::uint32_t kLibraryTextMessage = TETHRA_TEXT_MESSAGE;

void HookWindow(platform::WindowHandle hwnd);
void UnhookWindow(platform::WindowHandle hwnd);
platform::MessageResult SubclassProc(platform::WindowHandle hwnd, std::uint32_t uMsg, platform::WParam wParam,
                                     platform::LParam lParam);
bool WindowHooked();

// Pulls the library's waiting text into the caller's 30-byte buffer, which keeps its bytes
// when the library has nothing new, and returns the buffer's text up to its first zero byte,
// in UTF-8 for the journal.
std::string PullLibraryText(std::string& pullBuffer);

} // namespace updater
