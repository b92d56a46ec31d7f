// The main window: its construction, the Load sequence, the size and close rules and the menu.

#include "frmMain.h"

#include "FrmLanguage.h"
#include "TethraLibrary.h"
#include "WebDownload.h"
#include "WindowProc.h"
#include "support_log.h"
#include "build_settings.h"
#include "program_state.h"
#include "text_catalogue.h"
#include "time_scale.h"
#include "updater_error.h"

#include "platform/process.h"

#include <cstdlib>

namespace updater {

namespace {

FrmMain* gFrmMain = nullptr;

constexpr std::uint32_t kGoIntervalMs = 5000;
constexpr std::uint32_t kDotsIntervalMs = 1456;
constexpr std::uint32_t kTrayAnimationIntervalMs = 700;

constexpr int kRunningWidthTwips = 5805;
constexpr int kRunningHeightTwips = 4500;

constexpr ui::Colour kBarColour{1, 176, 75};
constexpr ui::Colour kBarBackground{255, 255, 255};

constexpr int kLibraryMissingExit = 1;

constexpr const char* kTestModeMarker = " *** TEST MODE *** ";
constexpr const char* kCheckPage = "/HalvoranCheck.cfm?";

constexpr const char* kSupportPage = "/index.cfm?p=Software";
constexpr const char* kFrenchSupportPage = "/telechargement.php";

std::string Setting(const char* environmentName, const char* builtIn)
{
    const char* value = std::getenv(environmentName);
    std::string setting = value != nullptr && *value != '\0' ? value : builtIn;
    while (!setting.empty() && setting.back() == '/') {
        setting.pop_back();
    }
    return setting;
}

} // namespace

FrmMain::FrmMain(FrmMainControls controls) : controls_(std::move(controls))
{
    gFrmMain = this;
    SetSurface(this);
    controls_.tmrGo.setInterval(ScaledMilliseconds(kGoIntervalMs));
    controls_.tmrGo.setHandler([this] { tmrGo_Timer(); });
    controls_.tmrDots.setInterval(ScaledMilliseconds(kDotsIntervalMs));
    controls_.tmrDots.setHandler([this] { tmrDots_Timer(); });
    controls_.tmrSysTrayAnim.setInterval(ScaledMilliseconds(kTrayAnimationIntervalMs));
    controls_.tmrSysTrayAnim.setHandler([this] { tmrSysTrayAnim_Timer(); });
    controls_.tmrDots.setEnabled(false);
    controls_.tmrSysTrayAnim.setEnabled(false);
    controls_.messageWindow.setClosedHandler([this] { Trace("message window: closed"); });
}

FrmMain::~FrmMain()
{
    // A window that goes without its Unload event must not leave the hook pointing at us.
    if (WindowHooked()) {
        UnhookWindow(controls_.window.handle());
    }
    for (ui::Timer* timer : {&controls_.tmrGo, &controls_.tmrDots, &controls_.tmrSysTrayAnim}) {
        timer->setEnabled(false);
        timer->setHandler(nullptr);
    }
    controls_.messageWindow.setClosedHandler(nullptr);
    controls_.messageWindow.close();
    SetSurface(nullptr);
    if (gFrmMain == this) {
        gFrmMain = nullptr;
    }
}

FrmMain& frmMain()
{
    if (gFrmMain == nullptr) {
        std::abort(); // a module reached the window before it existed: a wiring fault
    }
    return *gFrmMain;
}

FrmMain* FindFrmMain()
{
    return gFrmMain;
}

void FrmMain::Form_Load()
{
    const platform::WindowHandle hwnd = controls_.window.handle();
    // Hooked before the library opens, so the texts it sends meanwhile reach the journal.
    HookWindow(hwnd);
    try {
        tethra::OpenDevice(hwnd);
    } catch (const UpdaterError&) {
        std::string text = "TETHRA DLL functions not set correctly. \r\nApplication Path: ";
        text += platform::programFolder();
        text += "\r\n";
        // The file this system looks for, not the Windows build's DLL.
        text += tethra::LibraryFileName();
        text += " missing from this folder.";
        showMessage({"Orlenta Updater", text, MessageIcon::Critical});
        UnhookWindow(hwnd);
        endProgram(kLibraryMissingExit);
    }
    controls_.window.removeFromTaskList();
    LoadLanguage();
    SetCaptions();
    controls_.prgb1.setBarColour(kBarColour);
    controls_.prgb1.setBackgroundColour(kBarBackground);
    PrepareWorkingFiles();
    controls_.tmrGo.setEnabled(true);
    SysTrayWait();
    loadFinished_ = true;
}

void FrmMain::SetCaptions()
{
    std::string caption = Text(TextId::WindowCaption);
    controls_.mnuMain.setCaption(ui::MenuItem::Menu, Text(TextId::MenuMain));
    controls_.mnuMain.setCaption(ui::MenuItem::Troubleshooting, Text(TextId::MenuTroubleshooting));
    controls_.mnuMain.setCaption(ui::MenuItem::ShowLog, Text(TextId::MenuShowLog));
    controls_.mnuMain.setCaption(ui::MenuItem::Language, Text(TextId::MenuLanguage));
    controls_.mnuMain.setCaption(ui::MenuItem::Exit, Text(TextId::MenuExit));
    controls_.lblStatus.setAccessibleName(Text(TextId::StatusName));
    controls_.prgb1.setAccessibleName(Text(TextId::ProgressName));

    caption += " (v";
    caption += build::kVersion;
    caption += ")";
    std::string base = UpdateCheckAddress();
    base += kCheckPage;
    // An empty fragment is a build without a test address, not one that is always in test mode.
    const std::string fragment = build::kTestModeFragment;
    if (!fragment.empty() && base.find(fragment) != std::string::npos) {
        caption += kTestModeMarker;
    }
    controls_.window.setCaption(caption);
}

void FrmMain::Form_Resize()
{
    ui::Window& window = controls_.window;
    if (window.state() == ui::WindowState::Minimised) {
        // Without a notification area a hidden window could never come back: it stays minimised.
        if (window.hasNotificationArea()) {
            window.setVisible(false);
        }
        return;
    }
    window.setState(ui::WindowState::Normal);
    window.setSize(kRunningWidthTwips, kRunningHeightTwips);
}

void FrmMain::ChangeWindowState(ui::WindowState state)
{
    controls_.window.setState(state);
    // Toolkits differ in whether a change made by the program reports back; the rule is
    // idempotent, so it runs here in any case.
    Form_Resize();
}

void FrmMain::HideWindow()
{
    if (controls_.window.hasNotificationArea()) {
        controls_.window.setVisible(false);
    } else {
        ChangeWindowState(ui::WindowState::Minimised);
    }
}

void FrmMain::Form_QueryUnload(std::int16_t& cancel, std::int16_t unloadMode)
{
    // The close box only hides: the program lives on in the notification area.
    if (unloadMode == vbFormControlMenu) {
        cancel = True;
    }
    HideWindow();
}

void FrmMain::Form_Unload()
{
    controls_.messageWindow.close();
    UnhookWindow(controls_.window.handle());
    controls_.tray.notify(ui::NIM_DELETE, nidTray_);
}

void FrmMain::mnuMainTroubleshooting_Click()
{
    std::string url;
    if (intLanguage == 1) {
        url = Setting("HALVORAN_SUPPORT_URL_FR", build::kSupportUrlFrench);
        url += kFrenchSupportPage;
    } else {
        url = Setting("HALVORAN_SUPPORT_URL", build::kSupportUrl);
        url += kSupportPage;
    }
    try {
        controls_.shell.openWebPage(url);
    } catch (...) {
        // A page that cannot be opened is not worth a word to the user.
    }
}

void FrmMain::mnuMainShowLog_Click()
{
    const std::string path = SupportLogPath();
    if (path.empty()) {
        return;
    }
    try {
        controls_.shell.openFile(path);
    } catch (...) {
        // As with the support page: nothing the user could act on.
    }
}

void FrmMain::mnuMainLanguage_Click()
{
    ShowLanguageChooser();
}

void FrmMain::mnuMainExit_Click()
{
    if (HoldEndWhileProgramming()) {
        return;
    }
    controls_.window.unload();
    // Within a run the steps on the stack cannot be unwound: the run ends here, before it asks
    // the unit for anything more.
    if (runUnderway_) {
        endProgram(0);
    }
}

} // namespace updater
