#pragma once

// A USB unit emulated with umockdev: the testbed fakes sysfs, udev and the unit's device node,
// and the unit's usbdevfs ioctls are answered in this process by the SimulatedUnit model. The
// real libusb code path runs unchanged against it. The test binary runs under umockdev-wrapper.

#include "simulated_unit.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace testsupport {

inline constexpr std::uint16_t kEmulatedVendor = 0x1209;
inline constexpr std::uint16_t kEmulatedProduct = 0x0001;

class EmulatedUsbUnit {
public:
    explicit EmulatedUsbUnit(std::shared_ptr<unitsim::SimulatedUnit> model) : model_(std::move(model)) {}

    unitsim::SimulatedUnit& model() { return *model_; }
    std::vector<std::size_t> bulkWriteSizes() const;
    // Control transfers seen, as "in 3" or "out 11".
    std::vector<std::string> controls() const;
    // From now on every ioctl fails as on a unit that was pulled out.
    void pullOut();

    bool pulledOut() const;
    // Bulk OUT transfers are never completed, as by a unit that hangs.
    void hangWrites();
    bool hangsWrites() const;
    // Control transfers are never completed either.
    void hangControls();
    bool hangsControls() const;

    // The unit's side of one URB, on umockdev's worker thread; each returns the URB status and
    // sets the bytes transferred. A control URB's buffer is the set-up packet, then the data.
    int control(std::uint8_t* buffer, int length, int& actual);
    // Counts a control transfer among those seen, by its set-up packet.
    void noteControl(const std::uint8_t* setup);
    int bulkOut(const std::uint8_t* bytes, int length, int& actual);

private:
    std::shared_ptr<unitsim::SimulatedUnit> model_;
    mutable std::mutex mutex_;
    std::vector<std::size_t> bulkWrites_;
    std::vector<std::string> controls_;
    bool pulledOut_ = false;
    bool hangsWrites_ = false;
    bool hangsControls_ = false;
};

class UsbTestbed {
public:
    // False when the process does not run under umockdev-wrapper.
    static bool available();

    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // Adds the unit at bus 1 with this address and announces it; its sysfs path, empty on failure.
    std::string plug(EmulatedUsbUnit& unit, int address);
    // Announces the removal of the unit at this sysfs path and takes it away.
    void unplug(EmulatedUsbUnit& unit, const std::string& sysfsPath);
    // The device node file of this address, inside the testbed.
    std::string nodeFile(int address) const;

private:
    UMockdevTestbed* testbed_;
    std::vector<UMockdevIoctlBase*> handlers_;
};

} // namespace testsupport
