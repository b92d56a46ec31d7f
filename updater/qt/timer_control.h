#pragma once

// A form's timer over QTimer.

#include "form_timer.h"

#include <QTimer>

namespace updater::qtui {

class TimerControl final : public FormTimer {
public:
    explicit TimerControl(std::uint32_t intervalMs = 0);

private:
    void start(std::uint32_t ms) override;
    void stop() override { timer_.stop(); }

    QTimer timer_;
};

} // namespace updater::qtui
