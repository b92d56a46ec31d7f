#pragma once

// The main window's Qt side: the controls of the form at their designed places, the menu,
// and the routing of Qt's events to the form logic (FormEvents).

#include "controls.h"
#include "form_events.h"
#include "form_lifecycle.h"
#include "platform_window.h"

#include <QMainWindow>

#include <functional>
#include <string>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;

namespace updater::qtui {

// Where a control of the form finds its widget. The window makes its controls when it first
// shows: a program that only waits never needs them. Until then the control keeps what the form
// set, and hands it to the widget once made.
template <class Widget>
class ControlSlot {
public:
    explicit ControlSlot(std::function<void()> make) : make_(std::move(make)) {}
    // Null until the window has made its controls.
    Widget* made() const { return widget_; }
    // Makes the window's controls first if need be.
    Widget& widget()
    {
        if (widget_ == nullptr) {
            make_();
        }
        return *widget_;
    }
    void whenMade(std::function<void(Widget&)> handOver)
    {
        handOver_ = std::move(handOver);
        if (handOver_ && widget_ != nullptr) {
            handOver_(*widget_);
        }
    }
    void fill(Widget& widget)
    {
        widget_ = &widget;
        if (handOver_) {
            handOver_(widget);
        }
    }

private:
    std::function<void()> make_;
    std::function<void(Widget&)> handOver_;
    Widget* widget_ = nullptr;
};

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // Set before the window is first shown: showing it runs the form's Load.
    void setEvents(FormEvents* events) { lifecycle_.setEvents(events); }
    platform::WindowHandle handle() const { return platformWindow_.handle(); }
    bool loaded() const { return lifecycle_.loaded(); }
    bool unloaded() const { return lifecycle_.unloaded(); }
    double twipsPerPixelX() const;

    void setCaption(const std::string& caption);
    std::string caption() const;
    void setState(ui::WindowState state);
    ui::WindowState state() const;
    bool visible() const { return isVisible(); }
    void bringToFront();
    void setOuterSizeTwips(int widthTwips, int heightTwips);
    void leaveTaskList();
    bool hasNotificationArea() const;

    // Unloads the form as the program asks: QueryUnload and Unload run, then the platform
    // window goes, the window hides and the event loop ends.
    void unload() { lifecycle_.unload(); }
    // The end of the session: QueryUnload, which cannot cancel it, and Unload, then as unload.
    void endSession() { lifecycle_.endSession(); }
    // A mouse move over the form, or the shell's callback for the tray icon dressed as one.
    void deliverMouseMove(std::int16_t button, std::int16_t shift, float xTwips, float yTwips);

    // The first show runs Load before the window appears, and Resize after, as forms did.
    void setVisible(bool visible) override;

    void setMenuCaption(ui::MenuItem item, const std::string& caption);
    std::string menuCaption(ui::MenuItem item) const;
    // Does not wait for the menu to close: the form goes on while it is open.
    void popupMenu();

    // The form's controls; the rest are made with them at the first show, or on asking here.
    ControlSlot<QLabel>& lblStatus() { return lblStatus_; }
    ControlSlot<QProgressBar>& prgb1() { return prgb1_; }
    ControlSlot<QListWidget>& logList() { return logList_; }
    ControlSlot<QLabel>& lblDots() { return lblDots_; }
    QWidget& client() { return (makeControls(), *client_); }
    QLabel& image1() { return (makeControls(), *image1_); }
    QWidget& line1() { return (makeControls(), *line1_); }
    QLabel& image2() { return (makeControls(), *image2_); }
    QLabel& image3() { return (makeControls(), *image3_); }
    QMenu& mnuMain() const { return *mnuMain_; }
    QAction& mnuMainTroubleshooting() const { return *troubleshooting_; }
    QAction& mnuMainShowLog() const { return *showLog_; }
    QAction& mnuMainLanguage() const { return *language_; }
    QAction& mnuMainExit() const { return *exit_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeControls();
    void buildMenu();
    QAction& menuAction(ui::MenuItem item) const;
    void showNow();
    void routeResize();
    void end();
    void releaseWhileHidden();
    void loadPictures();

    PlatformWindow platformWindow_;
    FormLifecycle lifecycle_{[this] { end(); }};
    bool showing_ = false;
    bool releasePending_ = false;
    bool picturesLoaded_ = false;

    QWidget* client_ = nullptr;
    QLabel* image1_ = nullptr;
    ControlSlot<QLabel> lblStatus_{[this] { makeControls(); }};
    ControlSlot<QProgressBar> prgb1_{[this] { makeControls(); }};
    QWidget* line1_ = nullptr;
    ControlSlot<QListWidget> logList_{[this] { makeControls(); }};
    ControlSlot<QLabel> lblDots_{[this] { makeControls(); }};
    QLabel* image2_ = nullptr;
    QLabel* image3_ = nullptr;
    QMenu* mnuMain_ = nullptr;
    QAction* troubleshooting_ = nullptr;
    QAction* showLog_ = nullptr;
    QAction* language_ = nullptr;
    QAction* exit_ = nullptr;
};

} // namespace updater::qtui
