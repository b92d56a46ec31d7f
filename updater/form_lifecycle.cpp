/*
 * The first show starts Load, and routed() then lets events through until end() marks the form
 * unloaded. Both ways of closing meet in end(), which runs the toolkit's part last.
 */
#include "form_lifecycle.h"

#include "frmMain.h"

namespace updater {

bool FormLifecycle::loadOnFirstShow()
{
    if (loaded_) {
        return false;
    }
    // Set before Load runs, so a show raised inside Load does not start it again.
    loaded_ = true;
    if (events_ != nullptr) {
        events_->load();
    }
    return true;
}

FormLifecycle::Close FormLifecycle::close()
{
    FormEvents* events = routed();
    if (events == nullptr) {
        return Close::NotRouted;
    }
    std::int16_t cancel = 0;
    events->queryUnload(cancel, vbFormControlMenu);
    if (cancel != 0) {
        return Close::Cancelled;
    }
    events->unload();
    end();
    return Close::Ended;
}

// As an unload by code always did; one already under way or done is not started again.
void FormLifecycle::unloadByProgram(bool mayCancel)
{
    if (unloaded_ || unloading_) {
        return;
    }
    if (FormEvents* events = routed()) {
        std::int16_t cancel = 0;
        unloading_ = true;
        events->queryUnload(cancel, vbFormCode);
        unloading_ = false;
        if (cancel != 0 && mayCancel) {
            return;
        }
        events->unload();
    }
    // Reached with nothing routed too: a window never shown still ends, without QueryUnload or
    // Unload.
    end();
}

void FormLifecycle::resize()
{
    if (!resizeRoutes()) {
        return;
    }
    resizing_ = true;
    events_->resize();
    resizing_ = false;
}

void FormLifecycle::end()
{
    // Set first, so events raised while end_ runs no longer reach the form.
    unloaded_ = true;
    if (end_) {
        end_();
    }
}

} // namespace updater
