#pragma once

// A form's timer over a thread timer (SetTimer with no window): it ticks in whichever message
// loop the user-interface thread runs.

#include "form_timer.h"

#include <windows.h>

namespace updater::win32 {

class TimerControl final : public FormTimer {
public:
    explicit TimerControl(std::uint32_t intervalMs = 0) : FormTimer(intervalMs) {}
    ~TimerControl() override { stop(); }
    TimerControl(const TimerControl&) = delete;
    TimerControl& operator=(const TimerControl&) = delete;

    // The system's timer while one runs; 0 otherwise.
    UINT_PTR systemTimer() const { return id_; }

private:
    static void CALLBACK timerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
    void start(std::uint32_t ms) override;
    void stop() override;

    UINT_PTR id_ = 0;
};

} // namespace updater::win32
