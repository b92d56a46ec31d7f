#pragma once

// A simulated unit on the simulated bus: listens on a loopback TCP port, announces itself with
// NAME.unit in the bus folder, and answers the bus frames with its SimulatedUnit.

#include "simulated_unit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace unitsim {

// A unit's name on the bus: letters, digits, '.', '_' and '-'.
bool isValidUnitName(std::string_view name);

struct ServerOptions {
    std::string busFolder;
    std::string name = "unit";
    std::string imageFile; // where what was programmed is saved; empty: nowhere
    // A fault: every answer goes out one byte at a time, each after this pause; 0: at once.
    std::uint32_t trickleIntervalMs = 0;
};

class UnitServer {
public:
    UnitServer(std::shared_ptr<SimulatedUnit> unit, ServerOptions options);
    ~UnitServer(); // unplugs
    UnitServer(const UnitServer&) = delete;
    UnitServer& operator=(const UnitServer&) = delete;

    // Starts listening and writes the announcement file; false (with a reason) on failure.
    bool plug(std::string* reason = nullptr);
    // Removes the announcement and closes the port and every connection.
    void unplug();
    bool plugged() const;
    std::uint16_t port() const;

    // Writes the unit's image to the image file; false when there is none or it fails.
    bool saveImage() const;

    SimulatedUnit& unit() { return *unit_; }

private:
    struct State;
    std::shared_ptr<SimulatedUnit> unit_;
    std::unique_ptr<State> state_;
};

} // namespace unitsim
