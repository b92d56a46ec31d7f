#pragma once

// The controls the two forms reach, as small interfaces with no toolkit type in them. The Qt
// front and the Win32 front implement them; tests use plain fakes.
// Texts are UTF-8. Sizes and positions are in twips, as the forms were designed.

#include "run_surface.h"

#include "platform/messages.h"

#include <cstdint>
#include <functional>
#include <string>

namespace updater::ui {

struct Colour {
    std::uint8_t red, green, blue;
    friend bool operator==(const Colour&, const Colour&) = default;
};

class Label {
public:
    virtual ~Label() = default;
    virtual void setText(const std::string& text) = 0; // CR LF breaks lines
    virtual std::string text() const = 0;
    // What a screen reader calls the label; the text is read as its description.
    virtual void setAccessibleName(const std::string& name) = 0;
};

class ProgressBar {
public:
    virtual ~ProgressBar() = default;
    virtual void setValue(float value) = 0; // 0 to 100
    virtual float value() const = 0;
    virtual void setBarColour(Colour colour) = 0;
    virtual void setBackgroundColour(Colour colour) = 0;
    // What a screen reader calls the bar.
    virtual void setAccessibleName(const std::string& name) = 0;
};

class ListBox {
public:
    virtual ~ListBox() = default;
    virtual void addItem(const std::string& text) = 0;
    virtual int count() const = 0;
    // The empty text for an index at or beyond the count.
    virtual std::string item(int index) const = 0;
    virtual void clear() = 0;
};

// A timer calls its handler on the user-interface thread every interval while enabled.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void setHandler(std::function<void()> handler) = 0;
    virtual void setInterval(std::uint32_t ms) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool enabled() const = 0;
};

enum class WindowState {
    Normal,
    Minimised
};

class Window {
public:
    virtual ~Window() = default;
    // The platform window that stands for this form: the library's messages go to it.
    virtual platform::WindowHandle handle() const = 0;
    virtual void setCaption(const std::string& caption) = 0;
    virtual std::string caption() const = 0;
    virtual void setState(WindowState state) = 0;
    virtual WindowState state() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual bool visible() const = 0;
    virtual void setFocus() = 0;
    virtual void setSize(int widthTwips, int heightTwips) = 0;
    virtual void removeFromTaskList() = 0;
    // Twips per pixel along x, at the screen's logical resolution (15 at 96 dpi).
    virtual double twipsPerPixelX() const = 0;
    // Whether the desktop has a notification area to hide to.
    virtual bool hasNotificationArea() const = 0;
    // Ends the window and the program's event loop (an unload the program itself asked for).
    virtual void unload() = 0;
};

enum class MenuItem {
    Menu,
    Troubleshooting,
    ShowLog,
    Language,
    Exit
};

class Menu {
public:
    virtual ~Menu() = default;
    virtual void setCaption(MenuItem item, const std::string& caption) = 0;
    virtual std::string caption(MenuItem item) const = 0;
    // Opens the main menu as a pop-up at the mouse position.
    virtual void popup() = 0;
};

// The notification-area icon record, in the shell's terms.
struct NotifyIconData {
    std::uint32_t size = 88;
    platform::WindowHandle window = 0;
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    std::uint32_t callbackMessage = 0;
    std::uint32_t icon = 0; // kWaitingIcon or kBusyIcon
    std::string tip;        // at most 63 bytes in the shell's code page
    // With NIF_INFO: a notification from the icon, shown once. UTF-8, CR LF breaking lines.
    std::string infoTitle;
    std::string info;
};

constexpr std::uint32_t NIM_ADD = 0;
constexpr std::uint32_t NIM_MODIFY = 1;
constexpr std::uint32_t NIM_DELETE = 2;
constexpr std::uint32_t NIF_INFO = 0x10;
constexpr std::uint32_t kWaitingIcon = 2; // Image2
constexpr std::uint32_t kBusyIcon = 3;    // Image3

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Shell_NotifyIcon: add, modify or delete the icon; false when the shell refused.
    virtual bool notify(std::uint32_t command, const NotifyIconData& data) = 0;
    // Whether the tray host gives a double-click on the icon. Hosts that speak
    // StatusNotifierItem give a single click only, which must then open the window.
    virtual bool hostGivesDoubleClick() const { return true; }
};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Modal, with an OK button; returns when it is dismissed.
    virtual void show(const std::string& title, const std::string& text, MessageIcon icon) = 0;
};

// A window of its own for a text too long for the status label: top-level and modeless, the
// text read-only and scrolling, a Close button. It stays open until the user or the form
// closes it, wherever the main window goes.
class MessageWindow {
public:
    virtual ~MessageWindow() = default;
    // Opens the window with this caption and text, or shows the open one with them.
    virtual void show(const std::string& title, const std::string& text) = 0;
    virtual void close() = 0;
    virtual bool visible() const = 0;
    // Called whenever the open window closes, whether the user or close() closed it.
    virtual void setClosedHandler(std::function<void()> handler) = 0;
};

// The language chooser window of FrmLanguage: three flag buttons; a click calls the handler
// with the button's index.
class LanguageChooser {
public:
    virtual ~LanguageChooser() = default;
    virtual void setClickHandler(std::function<void(int index)> handler) = 0;
    // Modal, with no owner: returns when the window closes.
    virtual void showModal() = 0;
    // Modeless, owned by the main window; shows the same window again if it is open.
    virtual void showModeless() = 0;
    virtual void close() = 0;
    virtual bool loaded() const = 0;
};

// Processing window messages: the toolkit's events and the sends pending in the platform layer.
class EventPump {
public:
    virtual ~EventPump() = default;
    // Handles what is waiting, then returns.
    virtual void pump() = 0;
    // Handles messages as they come for at most ms milliseconds.
    virtual void pumpFor(std::uint32_t ms) = 0;
};

class Shell {
public:
    virtual ~Shell() = default;
    // Opens a web page in the user's browser; failures are not reported.
    virtual void openWebPage(const std::string& url) = 0;
    // Opens a file of the program's in the desktop's viewer for its kind; failures are not
    // reported.
    virtual void openFile(const std::string& path) = 0;
};

} // namespace updater::ui
