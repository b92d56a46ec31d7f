/*
 * Turns a signal into an ordinary call from the event loop. The handler writes one byte to a
 * socket pair, the notifier sees the other end become readable, and its slot takes the byte and
 * calls onSignal_. The pair belongs to the whole process, so only one instance may exist at a
 * time.
 */
#include "termination_signals.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace updater::qtui {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A handler may only write to a descriptor; the loop reads the other end.
int gSignalPipe[2] = {-1, -1};

extern "C" void writeSignalByte(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(gSignalPipe[0], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char byte = 0;
        // One byte is taken per activation; the notifier fires again while bytes remain, so two
        // signals give two calls.
        [[maybe_unused]] const auto read = ::read(gSignalPipe[1], &byte, 1);
        if (onSignal_) {
            onSignal_();
        }
    });
    // The handlers go in last, when the pair they write to is already open.
    struct sigaction action {};
    action.sa_handler = writeSignalByte;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where the system allows it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals()
{
    // The handlers are taken out before the descriptors close, so that a later signal does not
    // write to a closed one.
    for (const int signal : kSignals) {
        std::signal(signal, SIG_DFL);
    }
    // The notifier watches one of the descriptors and has to go before that descriptor is closed.
    notifier_.reset();
    for (int& end : gSignalPipe) {
        if (end >= 0) {
            ::close(end);
            end = -1;
        }
    }
}

} // namespace updater::qtui
