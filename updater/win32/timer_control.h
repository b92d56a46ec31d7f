#pragma once

// A form's timer over a thread timer (SetTimer with no window): it ticks in whichever message
// loop the user-interface thread runs.

#include "controls.h"

#include <windows.h>

#include <functional>

namespace updater::win32 {

class TimerControl final : public ui::Timer {
public:
    explicit TimerControl(std::uint32_t intervalMs) : interval_(intervalMs) {}
    ~TimerControl() override;
    TimerControl(const TimerControl&) = delete;
    TimerControl& operator=(const TimerControl&) = delete;

    void setHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    void setInterval(std::uint32_t ms) override;
    void setEnabled(bool enabled) override;
    bool enabled() const override { return enabled_; }
    std::uint32_t interval() const { return interval_; }
    // The system's timer while one runs; 0 otherwise.
    UINT_PTR systemTimer() const { return id_; }

private:
    static void CALLBACK timerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
    void arm();
    void disarm();
    void tick();

    std::function<void()> handler_;
    std::uint32_t interval_;
    bool enabled_ = false;
    bool ticking_ = false;
    UINT_PTR id_ = 0;
};

} // namespace updater::win32
