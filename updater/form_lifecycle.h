#pragma once

// The main form's life as both fronts' windows live it: the first show runs Load, the close box
// and the program's unload ask QueryUnload, then Unload, and the form's events reach it only
// while it is loaded. Each front's window keeps one and adds only its toolkit's calls.

#include "form_events.h"

#include <cstdint>
#include <functional>

namespace updater {

class FormLifecycle {
public:
    // end: the toolkit's part of the end, once the form is unloaded: the platform window goes,
    // the window hides and the loops end.
    explicit FormLifecycle(std::function<void()> end) : end_(std::move(end)) {}

    // Set before the window is first shown: showing it runs the form's Load.
    void setEvents(FormEvents* events) { events_ = events; }
    bool loaded() const { return loaded_; }
    bool unloaded() const { return unloaded_; }
    // The form's events, while the form is loaded and not yet unloaded; null otherwise.
    FormEvents* routed() const { return events_ != nullptr && loaded_ && !unloaded_ ? events_ : nullptr; }

    // On every show: the first runs Load and says so.
    bool loadOnFirstShow();

    enum class Close {
        NotRouted,
        Cancelled,
        Ended
    };
    // The close box or the system menu: the form may cancel, and does, to hide instead.
    Close close();
    // Unloads the form as the program asks: QueryUnload, which may cancel it, then Unload.
    void unload() { unloadByProgram(true); }
    // The end of the session: QueryUnload, which cannot cancel it, then Unload.
    void endSession() { unloadByProgram(false); }

    // Whether a Resize would reach the form now: Resize sets the size itself, and the resize
    // that causes must not raise Resize inside Resize.
    bool resizeRoutes() const { return routed() != nullptr && !resizing_; }
    void resize();

private:
    void unloadByProgram(bool mayCancel);
    void end();

    std::function<void()> end_;
    FormEvents* events_ = nullptr;
    bool loaded_ = false;
    bool unloading_ = false;
    bool unloaded_ = false;
    bool resizing_ = false;
};

} // namespace updater
