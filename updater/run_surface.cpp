/*
 * Holds the one pointer through which the update steps reach their surface. It starts at a
 * stand-by object that shows nothing, so Surface() can be called before a window exists, and
 * SetSurface(nullptr) goes back to it.
 */
#include "run_surface.h"

#include <cstdlib>

namespace updater {

namespace {

// Before the window exists: nothing to show, no messages to process.
class NoSurface final : public RunSurface {
public:
    void setStatus(const std::string&) override {}
    // Kept though nothing shows it, so that progress() gives back what was set.
    void setProgress(float value) override { progress_ = value; }
    float progress() const override { return progress_; }
    void pump() override {}
    void waitMilliseconds(std::uint32_t) override {}
    void showMessage(const MessageBoxRequest&) override {}
    void showMessageWindow(const std::string&) override {}
    void notify(const std::string&) override {}
    // Ends the process without running destructors or atexit handlers.
    [[noreturn]] void endProgram(int exitCode) override { std::_Exit(exitCode); }

private:
    float progress_ = 0;
};

NoSurface gNoSurface;
RunSurface* gSurface = &gNoSurface;

} // namespace

RunSurface& Surface()
{
    return *gSurface;
}

void SetSurface(RunSurface* surface)
{
    // The surface is not owned; its owner has to reset the pointer before the object goes.
    gSurface = surface != nullptr ? surface : &gNoSurface;
}

} // namespace updater
