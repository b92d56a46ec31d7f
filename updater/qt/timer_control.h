#pragma once

// A form's timer over QTimer.

#include "controls.h"

#include <QTimer>

#include <functional>

namespace updater::qtui {

class TimerControl final : public ui::Timer {
public:
    explicit TimerControl(std::uint32_t intervalMs);
    void setHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    void setInterval(std::uint32_t ms) override;
    void setEnabled(bool enabled) override;
    bool enabled() const override { return enabled_; }

private:
    void arm();
    void tick();

    QTimer timer_;
    std::function<void()> handler_;
    std::uint32_t interval_;
    bool enabled_ = false;
    bool ticking_ = false;
};

} // namespace updater::qtui
