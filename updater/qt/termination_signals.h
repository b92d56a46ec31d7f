#pragma once

// SIGTERM, SIGINT and SIGHUP reach the program as an event on its user-interface thread, where
// it can unload its form as for a session that ends.

#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace updater::qtui {

class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    std::function<void()> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace updater::qtui
