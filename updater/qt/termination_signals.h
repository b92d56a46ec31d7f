#pragma once

// SIGTERM, SIGINT and SIGHUP end the program the orderly way: the event loop quits, and the
// main window unloads as for a session that ends (QueryUnload that cannot cancel, then Unload,
// which takes the tray icon away).

#include <QSocketNotifier>

#include <memory>

namespace updater::qtui {

class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace updater::qtui
