#pragma once

// What a form's timer keeps and means whatever toolkit drives it: the handler, the interval,
// the enabled state, and a tick that does not start its handler again inside itself.

#include "controls.h"

#include <cstdint>
#include <functional>

namespace updater {

class FormTimer : public ui::Timer {
public:
    explicit FormTimer(std::uint32_t intervalMs = 0) : interval_(intervalMs) {}

    void setHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    void setInterval(std::uint32_t ms) override;
    void setEnabled(bool enabled) override;
    bool enabled() const override { return enabled_; }
    std::uint32_t interval() const { return interval_; }

protected:
    // The toolkit's timer: start it afresh with this interval (above 0), or stop it.
    virtual void start(std::uint32_t ms) = 0;
    virtual void stop() = 0;
    // Called by the toolkit's timer each time it fires.
    void tick();

private:
    void arm();

    std::function<void()> handler_;
    std::uint32_t interval_;
    bool enabled_ = false;
    bool ticking_ = false;
};

} // namespace updater
