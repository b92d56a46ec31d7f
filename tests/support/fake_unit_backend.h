#pragma once

// An in-process bus for tests: units are SimulatedUnit models reached without sockets, every
// request record is kept, and a test can script what happens before a given request.

#include "platform/device_backend.h"
#include "simulated_unit.h"

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class FakeUnitBackend : public platform::DeviceBackend, public std::enable_shared_from_this<FakeUnitBackend> {
public:
    using Record = std::array<std::uint8_t, 82>;

    // Attaches a new backend to the device layer; the test detaches it.
    static std::shared_ptr<FakeUnitBackend> attach();
    ~FakeUnitBackend() override;

    // Adds a unit and, if announce, broadcasts its arrival. Returns its interface path.
    std::string plug(const std::string& name, std::shared_ptr<unitsim::SimulatedUnit> unit, bool announce = true);
    // Unplugs the model and broadcasts the removal.
    void unplug(const std::string& name);
    static std::string pathOf(const std::string& name);

    // Called on the requesting thread before the unit answers a request.
    void setBeforeRequest(std::function<void(int request)> hook);
    // Every read answer claims this many bytes, whatever it carries.
    void setClaimedCount(std::optional<std::uint32_t> count);
    // Opening this unit fails.
    void setOpenFails(const std::string& name, bool fails);
    // Requests wait, at most `bound`, for their handle to be closed, as on a unit that says
    // nothing; then they fail.
    void setHangUntilClosed(std::chrono::milliseconds bound);

    std::vector<Record> records() const;
    std::vector<std::size_t> writeSizes() const;
    std::size_t outputSizeOf(std::size_t recordIndex) const;
    int openConnections() const;

    std::vector<std::string> interfaces(const platform::Guid& interfaceClass) override;
    std::unique_ptr<platform::DeviceConnection> open(const std::string& path) override;

private:
    class Connection;
    friend class Connection;

    struct Entry {
        std::shared_ptr<unitsim::SimulatedUnit> unit;
        bool present = true;
        bool openFails = false;
    };

    mutable std::mutex mutex_;
    std::map<std::string, Entry> units_;
    std::function<void(int)> beforeRequest_;
    std::optional<std::uint32_t> claimedCount_;
    std::optional<std::chrono::milliseconds> hangBound_;
    std::vector<Record> records_;
    std::vector<std::size_t> outputSizes_;
    std::vector<std::size_t> writeSizes_;
    int openConnections_ = 0;
};

// {F8EB5FB8-A75F-4D93-AC57-6ADE060026DE}
extern const platform::Guid kUnitClass;

} // namespace testsupport
