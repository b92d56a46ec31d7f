#pragma once

// Plain recording fakes of the forms' controls, for the form logic without a display. Time is
// a counter that only the fake event pump moves: a wait pumps, the pump moves the clock and
// fires the timers that fall due, all on the test's thread.

#include "controls.h"
#include "frmMain.h"

#include "platform/messages.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class FakeLabel : public updater::ui::Label {
public:
    void setText(const std::string& text) override
    {
        text_ = text;
        history.push_back(text);
    }
    std::string text() const override { return text_; }
    void setAccessibleName(const std::string& name) override { accessibleName = name; }

    std::vector<std::string> history;
    std::string accessibleName;

private:
    std::string text_;
};

class FakeProgressBar : public updater::ui::ProgressBar {
public:
    void setValue(float value) override
    {
        value_ = value;
        history.push_back(value);
    }
    float value() const override { return value_; }
    void setBarColour(updater::ui::Colour colour) override { bar = colour; }
    void setBackgroundColour(updater::ui::Colour colour) override { background = colour; }
    void setAccessibleName(const std::string& name) override { accessibleName = name; }

    std::vector<float> history;
    std::string accessibleName;
    updater::ui::Colour bar{0, 0, 0};
    updater::ui::Colour background{0, 0, 0};

private:
    float value_ = 0;
};

class FakeListBox : public updater::ui::ListBox {
public:
    FakeListBox() = default;
    FakeListBox(std::initializer_list<std::string> entries) : items(entries) {}

    void addItem(const std::string& text) override { items.push_back(text); }
    int count() const override { return static_cast<int>(items.size()); }
    std::string item(int index) const override
    {
        return index >= 0 && index < count() ? items[static_cast<std::size_t>(index)] : std::string();
    }
    void clear() override
    {
        items.clear();
        ++clears;
    }

    std::vector<std::string> items;
    int clears = 0;
};

class FakeTimer : public updater::ui::Timer {
public:
    void setHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    void setInterval(std::uint32_t ms) override { interval_ = ms; }
    void setEnabled(bool enabled) override
    {
        if (enabled != enabled_) {
            sinceLastTick_ = 0; // a timer switched on counts its interval afresh
        }
        enabled_ = enabled;
    }
    bool enabled() const override { return enabled_; }
    std::uint32_t interval() const { return interval_; }

    // Runs the handler as the toolkit would on a tick.
    void fire()
    {
        if (handler_ && !firing_) {
            firing_ = true;
            ++ticks;
            handler_();
            firing_ = false;
        }
    }

    // The clock moved on: the ticks that fell due, each one interval apart. A timer does not
    // tick again while its own handler runs, as in the toolkit.
    void advance(std::uint32_t ms)
    {
        if (!enabled_ || interval_ == 0 || firing_) {
            return;
        }
        sinceLastTick_ += ms;
        while (enabled_ && sinceLastTick_ >= interval_) {
            sinceLastTick_ -= interval_;
            fire();
        }
    }

    int ticks = 0;

private:
    std::function<void()> handler_;
    std::uint32_t interval_ = 0;
    std::uint64_t sinceLastTick_ = 0;
    bool enabled_ = false;
    bool firing_ = false;
};

// A platform window of the test's thread stands for the form, so that the subclassing and the
// library's message 2025 work on it; its own procedure records what reaches it.
class FakeWindow : public updater::ui::Window {
public:
    struct Message {
        std::uint32_t message;
        platform::WParam wParam;
        platform::LParam lParam;
    };

    FakeWindow()
    {
        handle_ = platform::createWindow(
            [this](platform::WindowHandle, std::uint32_t message, platform::WParam wParam, platform::LParam lParam) {
                ownProcedureMessages.push_back({message, wParam, lParam});
                return ownProcedureResult;
            });
    }
    ~FakeWindow() override { platform::destroyWindow(handle_); }
    FakeWindow(const FakeWindow&) = delete;
    FakeWindow& operator=(const FakeWindow&) = delete;

    platform::WindowHandle handle() const override { return handle_; }
    void setCaption(const std::string& caption) override { caption_ = caption; }
    std::string caption() const override { return caption_; }
    void setState(updater::ui::WindowState state) override
    {
        state_ = state;
        stateHistory.push_back(state);
    }
    updater::ui::WindowState state() const override { return state_; }
    void setVisible(bool visible) override { visible_ = visible; }
    bool visible() const override { return visible_; }
    void setFocus() override { ++focusRequests; }
    void setSize(int widthTwips, int heightTwips) override
    {
        width = widthTwips;
        height = heightTwips;
    }
    void removeFromTaskList() override { removedFromTaskList = true; }
    double twipsPerPixelX() const override { return twipsPerPixel; }
    bool hasNotificationArea() const override { return notificationArea; }
    void unload() override { ++unloads; }

    // As designed.
    int width = 5715;
    int height = 5940;
    double twipsPerPixel = 15;
    bool notificationArea = true;
    bool removedFromTaskList = false;
    int focusRequests = 0;
    int unloads = 0;
    std::vector<updater::ui::WindowState> stateHistory;
    std::vector<Message> ownProcedureMessages;
    platform::MessageResult ownProcedureResult = 0;

private:
    platform::WindowHandle handle_ = 0;
    std::string caption_ = "Halvoran Updater";
    updater::ui::WindowState state_ = updater::ui::WindowState::Normal;
    bool visible_ = false;
};

class FakeMenu : public updater::ui::Menu {
public:
    void setCaption(updater::ui::MenuItem item, const std::string& caption) override { captions[item] = caption; }
    std::string caption(updater::ui::MenuItem item) const override { return captions.at(item); }
    void popup() override { ++popups; }

    // As designed.
    std::map<updater::ui::MenuItem, std::string> captions{
        {updater::ui::MenuItem::Menu, "&Menu"},
        {updater::ui::MenuItem::Troubleshooting, "&Troubleshooting (Web)"},
        {updater::ui::MenuItem::ShowLog, "&Show log"},
        {updater::ui::MenuItem::Language, "&Language"},
        {updater::ui::MenuItem::Exit, "E&xit"}};
    int popups = 0;
};

// Records every call and keeps the icons the shell would show, by id, as the shell does: an
// add for an existing id and a modify or delete for a missing one fail.
class FakeTrayIcon : public updater::ui::TrayIcon {
public:
    struct Call {
        std::uint32_t command;
        updater::ui::NotifyIconData data;
    };

    bool notify(std::uint32_t command, const updater::ui::NotifyIconData& data) override
    {
        calls.push_back({command, data});
        const bool present = icons.contains(data.id);
        switch (command) {
        case updater::ui::NIM_ADD:
            if (present) {
                return false;
            }
            icons[data.id] = data;
            return true;
        case updater::ui::NIM_MODIFY:
            if (!present) {
                return false;
            }
            icons[data.id] = data;
            return true;
        case updater::ui::NIM_DELETE: return icons.erase(data.id) == 1;
        default: return false;
        }
    }

    bool hostGivesDoubleClick() const override { return doubleClicks; }

    std::vector<Call> calls;
    std::map<std::uint32_t, updater::ui::NotifyIconData> icons;
    bool doubleClicks = true; // false: a StatusNotifierItem host, single clicks only
};

class FakeMessageBoxes : public updater::ui::MessageBoxes {
public:
    void show(const std::string& title, const std::string& text, updater::MessageIcon icon) override
    {
        shown.push_back({title, text, icon});
        if (onShow) {
            onShow(shown.back());
        }
    }

    std::vector<updater::MessageBoxRequest> shown;
    std::function<void(const updater::MessageBoxRequest&)> onShow;
};

class FakeShell : public updater::ui::Shell {
public:
    void openWebPage(const std::string& url) override { opened.push_back(url); }
    void openFile(const std::string& path) override { openedFiles.push_back(path); }
    std::vector<std::string> opened;
    std::vector<std::string> openedFiles;
};

class FakeMessageWindow : public updater::ui::MessageWindow {
public:
    void show(const std::string& windowTitle, const std::string& windowText) override
    {
        title = windowTitle;
        text = windowText;
        visible_ = true;
        ++shows;
    }
    void close() override
    {
        if (visible_) {
            visible_ = false;
            if (closed_) {
                closed_();
            }
        }
    }
    bool visible() const override { return visible_; }
    void setClosedHandler(std::function<void()> handler) override { closed_ = std::move(handler); }

    std::string title;
    std::string text;
    int shows = 0;

private:
    bool visible_ = false;
    std::function<void()> closed_;
};

class FakeLanguageChooser : public updater::ui::LanguageChooser {
public:
    void setClickHandler(std::function<void(int index)> handler) override { click = std::move(handler); }
    void showModal() override
    {
        ++modalShows;
        loaded_ = true;
        if (onShowModal) {
            onShowModal(); // the user's choice, made while the window is up
        }
        loaded_ = false;
    }
    void showModeless() override
    {
        ++modelessShows;
        loaded_ = true;
    }
    void close() override
    {
        ++closes;
        loaded_ = false;
    }
    bool loaded() const override { return loaded_; }

    std::function<void(int)> click;
    std::function<void()> onShowModal;
    int modalShows = 0;
    int modelessShows = 0;
    int closes = 0;

private:
    bool loaded_ = false;
};

// The clock of the fakes, in milliseconds; wraps like the system's counter.
struct FakeClock {
    std::uint32_t now = 0;
};

// Pumping handles the platform's pending sends and, when time passes, the timers that fall due.
class FakeEventPump : public updater::ui::EventPump {
public:
    explicit FakeEventPump(FakeClock& clock) : clock_(clock) {}

    void pump() override
    {
        ++pumps;
        handleWaiting();
    }
    void pumpFor(std::uint32_t ms) override
    {
        pumpedFor.push_back(ms);
        const std::uint32_t step = std::min(ms, largestStep);
        clock_.now += step;
        for (FakeTimer* timer : timers) {
            timer->advance(step);
        }
        handleWaiting();
    }

    // The longest a single pumpFor lets the clock move: a pump that returns early.
    std::uint32_t largestStep = UINT32_MAX;
    std::vector<FakeTimer*> timers;
    // Runs at every pump, after the sends: what arrives while the program waits.
    std::function<void()> onPump;
    int pumps = 0;
    std::vector<std::uint32_t> pumpedFor;

private:
    void handleWaiting()
    {
        platform::dispatchPending();
        if (onPump) {
            onPump();
        }
    }

    FakeClock& clock_;
};

// Every control of the main window, faked, with the trace kept.
struct FakeControls {
    FakeWindow window;
    FakeLabel lblStatus;
    FakeProgressBar prgb1;
    FakeListBox LogList;
    FakeLabel lblDots;
    FakeTimer tmrGo;
    FakeTimer tmrDots;
    FakeTimer tmrSysTrayAnim;
    FakeMenu mnuMain;
    FakeTrayIcon tray;
    FakeMessageBoxes boxes;
    FakeClock clock;
    FakeEventPump events{clock};
    FakeShell shell;
    FakeMessageWindow messageWindow;
    std::vector<std::string> trace;
    std::string timeOfDay = "14:02";

    FakeControls() { events.timers = {&tmrGo, &tmrDots, &tmrSysTrayAnim}; }
    FakeControls(const FakeControls&) = delete;
    FakeControls& operator=(const FakeControls&) = delete;

    updater::FrmMainControls bind()
    {
        return {window,
                lblStatus,
                prgb1,
                LogList,
                lblDots,
                tmrGo,
                tmrDots,
                tmrSysTrayAnim,
                mnuMain,
                tray,
                boxes,
                events,
                shell,
                messageWindow,
                [this](const std::string& line) { trace.push_back(line); },
                [this] { return clock.now; },
                [this] { return timeOfDay; }};
    }
};

struct ProgramEndedByForm {
    int exitCode;
};

// The main window on fake controls; ending the program throws ProgramEndedByForm.
struct FakeForm {
    FakeControls controls;
    updater::FrmMain form{controls.bind()};

    FakeForm()
    {
        form.SetEndProgramHandler([](int exitCode) { throw ProgramEndedByForm{exitCode}; });
    }
};

} // namespace testsupport
