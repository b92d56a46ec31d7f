#pragma once

// The main window's Qt side: the controls of the form at their designed places, the menu,
// and the routing of Qt's events to the form logic (FormEvents).

#include "controls.h"
#include "form_events.h"
#include "form_lifecycle.h"
#include "platform_window.h"

#include <QMainWindow>

#include <string>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;

namespace updater::qtui {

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

    QWidget& client() const { return *client_; }
    QLabel& image1() const { return *image1_; }
    QLabel& lblStatus() const { return *lblStatus_; }
    QProgressBar& prgb1() const { return *prgb1_; }
    QWidget& line1() const { return *line1_; }
    QListWidget& logList() const { return *logList_; }
    QLabel& lblDots() const { return *lblDots_; }
    QLabel& image2() const { return *image2_; }
    QLabel& image3() const { return *image3_; }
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
    void buildControls();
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
    bool resizeHeldBack_ = false;
    bool releasePending_ = false;
    bool picturesLoaded_ = false;

    QWidget* client_ = nullptr;
    QLabel* image1_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QProgressBar* prgb1_ = nullptr;
    QWidget* line1_ = nullptr;
    QListWidget* logList_ = nullptr;
    QLabel* lblDots_ = nullptr;
    QLabel* image2_ = nullptr;
    QLabel* image3_ = nullptr;
    QMenu* mnuMain_ = nullptr;
    QAction* troubleshooting_ = nullptr;
    QAction* showLog_ = nullptr;
    QAction* language_ = nullptr;
    QAction* exit_ = nullptr;
};

} // namespace updater::qtui
