#pragma once

#include "controls.h"

#include <functional>

namespace updater::win32 {

// Runs the thread's messages until done() or about five seconds have passed; done() then.
inline bool pumpUntil(ui::EventPump& pump, const std::function<bool()>& done)
{
    for (int i = 0; i < 100 && !done(); ++i) {
        pump.pumpFor(50);
    }
    return done();
}

} // namespace updater::win32
