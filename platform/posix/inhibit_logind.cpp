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
#include <unistd.h>

namespace platform::inhibit {
namespace {

// A logind that does not answer soon holds up the update for no gain.
constexpr std::uint64_t kAnswerWithinUs = 3'000'000;

struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct ErrorFree {
    void operator()(sd_bus_error* error) const { sd_bus_error_free(error); }
};

void tellNoBlock(const std::string& why)
{
    reportDetail("sleep and shutdown are not held off during the programming: " + why + "; the update goes on");
}

std::string errnoText(int negative)
{
    return std::strerror(-negative);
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
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const std::unique_ptr<sd_bus_error, ErrorFree> errorOwner(&error);
    sd_bus_message* rawReply = nullptr;
    if (result >= 0) {
        result = sd_bus_call(bus.get(), call.get(), kAnswerWithinUs, &error, &rawReply);
    }
    const std::unique_ptr<sd_bus_message, MessageUnref> reply(rawReply);
    if (result < 0) {
        const bool named = sd_bus_error_is_set(&error) != 0 && error.message != nullptr;
        tellNoBlock("logind did not take the inhibitor (" + (named ? std::string(error.message) : errnoText(result)) +
                    ")");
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
