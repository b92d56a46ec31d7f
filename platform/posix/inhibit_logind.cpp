// The block is a logind inhibitor: logind holds off sleep and shutdown while the descriptor it
// hands out stays open. The system bus is the one DBUS_SYSTEM_BUS_ADDRESS names, if set.

#include "inhibit_backend.h"

#include "platform/details.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <time.h>
#include <unistd.h>

namespace platform::inhibit {
namespace {

// A logind that does not answer soon holds up the update for no gain. The bound covers the whole
// question, the bus's greeting included: sd-bus alone would wait 90 s for a bus that is mute.
constexpr std::uint64_t kAnswerWithinUs = 3'000'000;

// Closed without a flush: a flush waits for a mute bus's greeting, past any bound of ours.
struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

void tellNoBlock(const std::string& why)
{
    reportDetail("sleep and shutdown are not held off during the programming: " + why + "; the update goes on");
}

std::string errnoText(int negative)
{
    return std::strerror(-negative);
}

std::uint64_t nowUs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

// The call's answer, or an errno-style failure; -ETIMEDOUT once the bound has passed.
int callWithin(sd_bus* bus, sd_bus_message* call, std::uint64_t withinUs, sd_bus_message** reply)
{
    struct Answer {
        sd_bus_message* reply = nullptr;
        bool done = false;
    } answer;
    const auto onReply = [](sd_bus_message* message, void* userdata, sd_bus_error*) -> int {
        auto* const waiting = static_cast<Answer*>(userdata);
        waiting->reply = sd_bus_message_ref(message);
        waiting->done = true;
        return 0;
    };
    sd_bus_slot* rawSlot = nullptr;
    int result = sd_bus_call_async(bus, &rawSlot, call, onReply, &answer, withinUs);
    // Dropping the slot before the answer forgets the call.
    const std::unique_ptr<sd_bus_slot, SlotUnref> slot(rawSlot);
    const std::uint64_t deadline = nowUs() + withinUs;
    while (result >= 0 && !answer.done) {
        result = sd_bus_process(bus, nullptr);
        if (result != 0) {
            continue;
        }
        const std::uint64_t now = nowUs();
        result = now >= deadline ? -ETIMEDOUT : sd_bus_wait(bus, deadline - now);
    }
    if (!answer.done) {
        return result < 0 ? result : -ETIMEDOUT;
    }
    *reply = answer.reply;
    return 0;
}

} // namespace

std::optional<std::int64_t> take(const std::string& reason)
{
    sd_bus* rawBus = nullptr;
    int result = sd_bus_open_system(&rawBus);
    const std::unique_ptr<sd_bus, BusClose> bus(rawBus);
    if (result < 0) {
        tellNoBlock("the system bus cannot be reached (" + errnoText(result) + ")");
        return std::nullopt;
    }
    sd_bus_message* rawCall = nullptr;
    result = sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.login1", "/org/freedesktop/login1",
                                            "org.freedesktop.login1.Manager", "Inhibit");
    const std::unique_ptr<sd_bus_message, MessageUnref> call(rawCall);
    if (result >= 0) {
        result =
            sd_bus_message_append(call.get(), "ssss", "sleep:shutdown", "Halvoran Updater", reason.c_str(), "block");
    }
    sd_bus_message* rawReply = nullptr;
    if (result >= 0) {
        result = callWithin(bus.get(), call.get(), kAnswerWithinUs, &rawReply);
    }
    const std::unique_ptr<sd_bus_message, MessageUnref> reply(rawReply);
    if (result < 0) {
        tellNoBlock("logind did not take the inhibitor (" + errnoText(result) + ")");
        return std::nullopt;
    }
    if (sd_bus_message_is_method_error(reply.get(), nullptr) != 0) {
        const sd_bus_error* const error = sd_bus_message_get_error(reply.get());
        const bool named = error != nullptr && error->message != nullptr;
        tellNoBlock("logind did not take the inhibitor (" +
                    (named ? std::string(error->message) : std::string("an error without a name")) + ")");
        return std::nullopt;
    }
    int lent = -1;
    result = sd_bus_message_read(reply.get(), "h", &lent);
    // The reply owns its descriptor: ours is a copy that lives on after it.
    const int fd = result < 0 ? -1 : ::fcntl(lent, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        tellNoBlock("logind's answer holds no inhibitor (" + errnoText(result < 0 ? result : -errno) + ")");
        return std::nullopt;
    }
    return fd;
}

void drop(std::int64_t token)
{
    ::close(static_cast<int>(token));
}

} // namespace platform::inhibit
