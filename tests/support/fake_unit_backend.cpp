/*
 * Plays a bus of devices inside the test process. The backend keeps named units in a map, lists
 * and opens them by path, and hands out connections that pass control and write calls on to the
 * unit's model. A connection shares ownership of the backend, logs its traffic there and reads the
 * scripted behaviour afresh for each control call. One mutex guards the map, the logs and the
 * script; it is released before a hook, a model or an announcement runs, so that these can call
 * back into the backend.
 */
#include "fake_unit_backend.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>

namespace testsupport {

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to this file.
const platform::Guid kUnitClass{0xF8EB5FB8, 0xA75F, 0x4D93, {0xAC, 0x57, 0x6A, 0xDE, 0x06, 0x00, 0x26, 0xDE}};

class FakeUnitBackend::Connection : public platform::DeviceConnection {
public:
    Connection(std::shared_ptr<FakeUnitBackend> backend, std::shared_ptr<unitsim::SimulatedUnit> unit)
        : backend_(std::move(backend)), unit_(std::move(unit))
    {
    }
    ~Connection() override
    {
        std::lock_guard lock(backend_->mutex_);
        --backend_->openConnections_;
    }

    platform::Result<std::uint32_t> control(std::uint32_t code, std::span<const std::uint8_t> input,
                                            std::span<std::uint8_t> output) override
    {
        // The exact size matters below: the copy into the 82-byte Record has no bound of its own.
        // A refused call leaves no record.
        if (code != platform::kVendorRequestControlCode || input.size() != 82)
            return platform::Result<std::uint32_t>::failure("bad control call");
        std::function<void(int)> hook;
        std::optional<std::uint32_t> claimed;
        std::optional<std::chrono::milliseconds> hang;
        {
            std::lock_guard lock(backend_->mutex_);
            Record record;
            std::copy(input.begin(), input.end(), record.begin());
            // Both logs grow under one lock, so an index into records() also fits outputSizeOf().
            backend_->records_.push_back(record);
            backend_->outputSizes_.push_back(output.size());
            hook = backend_->beforeRequest_;
            claimed = backend_->claimedCount_;
            hang = backend_->hangBound_;
        }
        // Runs on a copy with the mutex free, so the hook can unplug a unit or change the script.
        // Such changes reach the next request, as this one's settings are already read.
        if (hook)
            hook(input[1]);
        // The wait fails the same way whether the handle closes or the bound runs out, and the
        // unit never sees the request.
        if (hang) {
            std::unique_lock lock(closing_);
            closedChanged_.wait_for(lock, *hang, [this] { return closed_.load(); });
            return platform::Result<std::uint32_t>::failure("no answer");
        }
        // Checked after the hook, so a hook that shuts this handle down makes this very request
        // fail, though it stays on record.
        if (closed_)
            return platform::Result<std::uint32_t>::failure("handle closed");
        const auto reply = unit_->control(input);
        if (!reply.ok)
            return platform::Result<std::uint32_t>::failure("stalled");
        // A 20-byte reply to an 8-byte buffer copies 8 bytes and returns 8, or the claimed count
        // if one is set.
        const std::size_t n = std::min(reply.data.size(), output.size());
        std::copy_n(reply.data.begin(), n, output.begin());
        return claimed ? *claimed : static_cast<std::uint32_t>(n);
    }

    platform::Result<std::uint32_t> write(std::span<const std::uint8_t> bytes) override
    {
        {
            std::lock_guard lock(backend_->mutex_);
            // Logged before the closed check, so refused writes count too.
            backend_->writeSizes_.push_back(bytes.size());
        }
        if (closed_)
            return platform::Result<std::uint32_t>::failure("handle closed");
        const auto reply = unit_->write(bytes);
        if (!reply.ok)
            return platform::Result<std::uint32_t>::failure("stalled");
        return reply.taken;
    }

    void shutdown() override
    {
        {
            std::lock_guard lock(closing_);
            // Set under the lock so that a waiter in control() cannot miss the notification
            // between testing the flag and going to sleep.
            closed_ = true;
        }
        closedChanged_.notify_all();
    }

private:
    std::shared_ptr<FakeUnitBackend> backend_;
    std::shared_ptr<unitsim::SimulatedUnit> unit_;
    std::atomic<bool> closed_{false};
    std::mutex closing_;
    std::condition_variable closedChanged_;
};

std::shared_ptr<FakeUnitBackend> FakeUnitBackend::attach()
{
    auto backend = std::make_shared<FakeUnitBackend>();
    platform::attachBackend(backend);
    return backend;
}

FakeUnitBackend::~FakeUnitBackend() = default;

std::string FakeUnitBackend::pathOf(const std::string& name)
{
    return "\\\\?\\fake#" + name + "#" + platform::toString(kUnitClass);
}

std::string FakeUnitBackend::plug(const std::string& name, std::shared_ptr<unitsim::SimulatedUnit> unit, bool announce)
{
    {
        std::lock_guard lock(mutex_);
        // Plugging a name again replaces its whole entry, which also clears openFails; call
        // setOpenFails() after plug().
        units_[name] = Entry{std::move(unit)};
    }
    if (announce)
        platform::announceArrival(kUnitClass, pathOf(name));
    return pathOf(name);
}

void FakeUnitBackend::unplug(const std::string& name)
{
    std::shared_ptr<unitsim::SimulatedUnit> unit;
    {
        std::lock_guard lock(mutex_);
        auto it = units_.find(name);
        if (it == units_.end() || !it->second.present)
            return;
        // The entry stays in the map but is no longer listed or opened. A second unplug finds it
        // absent and announces nothing.
        it->second.present = false;
        unit = it->second.unit;
    }
    unit->unplug();
    platform::announceRemoval(kUnitClass, pathOf(name));
}

void FakeUnitBackend::setBeforeRequest(std::function<void(int)> hook)
{
    std::lock_guard lock(mutex_);
    beforeRequest_ = std::move(hook);
}

void FakeUnitBackend::setClaimedCount(std::optional<std::uint32_t> count)
{
    std::lock_guard lock(mutex_);
    claimedCount_ = count;
}

void FakeUnitBackend::setHangUntilClosed(std::chrono::milliseconds bound)
{
    std::lock_guard lock(mutex_);
    hangBound_ = bound;
}

void FakeUnitBackend::setOpenFails(const std::string& name, bool fails)
{
    std::lock_guard lock(mutex_);
    // An unknown name gets an entry without a unit, which interfaces() and open() pass over.
    units_[name].openFails = fails;
}

std::vector<FakeUnitBackend::Record> FakeUnitBackend::records() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::size_t> FakeUnitBackend::writeSizes() const
{
    std::lock_guard lock(mutex_);
    return writeSizes_;
}

std::size_t FakeUnitBackend::outputSizeOf(std::size_t recordIndex) const
{
    std::lock_guard lock(mutex_);
    return outputSizes_.at(recordIndex);
}

int FakeUnitBackend::openConnections() const
{
    std::lock_guard lock(mutex_);
    return openConnections_;
}

std::vector<std::string> FakeUnitBackend::interfaces(const platform::Guid& interfaceClass)
{
    std::vector<std::string> paths;
    if (!(interfaceClass == kUnitClass))
        return paths;
    std::lock_guard lock(mutex_);
    // Paths come in name order, the map's own. A unit set to fail on opening is still listed.
    for (const auto& [name, entry] : units_)
        if (entry.present && entry.unit)
            paths.push_back(pathOf(name));
    return paths;
}

std::unique_ptr<platform::DeviceConnection> FakeUnitBackend::open(const std::string& path)
{
    std::lock_guard lock(mutex_);
    for (const auto& [name, entry] : units_) {
        if (pathOf(name) != path)
            continue;
        if (!entry.present || entry.openFails || !entry.unit)
            return nullptr;
        // Balanced by the connection's destructor, not by shutdown(), so a handle shut down but
        // not destroyed still counts as open.
        ++openConnections_;
        return std::make_unique<Connection>(shared_from_this(), entry.unit);
    }
    return nullptr;
}

} // namespace testsupport
