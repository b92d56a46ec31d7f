#pragma once

// What the update steps need of the main window: its status label, its progress bar, the pump,
// the shared wait, message boxes, and the end of the program. The main window implements it;
// tests use a recording fake. No toolkit type crosses it.

#include <cstdint>
#include <string>

namespace updater {

enum class MessageIcon {
    None,
    Critical,
    Information
};

struct MessageBoxRequest {
    std::string title; // UTF-8
    std::string text;  // UTF-8; CR LF separates lines
    MessageIcon icon = MessageIcon::None;
};

class RunSurface {
public:
    virtual ~RunSurface() = default;

    // lblStatus
    virtual void setStatus(const std::string& text) = 0;
    // prgb1: 0 to 100, single precision as the control keeps it
    virtual void setProgress(float value) = 0;
    virtual float progress() const = 0;

    // Processes the window messages that are waiting, then returns.
    virtual void pump() = 0;
    // WaitMilliseconds: processes window messages until more than ms milliseconds have passed.
    virtual void waitMilliseconds(std::uint32_t ms) = 0;

    // A modal box with an OK button; returns when it is dismissed.
    virtual void showMessage(const MessageBoxRequest& box) = 0;
    // A text too long for the status label, whole, in a window of its own that stays open until
    // the user closes it or the next unit arrives.
    virtual void showMessageWindow(const std::string& text) = 0;
    // Tells the owner what the status says, though the window may be out of sight.
    virtual void notify(const std::string& text) = 0;
    // Ends the program at once; the main window's closing handlers do not run.
    [[noreturn]] virtual void endProgram(int exitCode) = 0;
};

// The surface the update steps use; the main form installs itself when it is made and takes
// itself away when it goes.
RunSurface& Surface();
void SetSurface(RunSurface* surface);

} // namespace updater
