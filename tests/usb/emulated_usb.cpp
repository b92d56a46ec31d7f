/*
 * Answers usbdevfs ioctls in-process and builds the fake device they arrive on. plug() ties a unit
 * to a device node, after which onIoctl() receives each ioctl made on that node and routes it to
 * submit(), reap() or discard(), or answers it directly. A transfer passes from submission through
 * the unit's model to a per-client queue, from which a later reap hands its address back. The
 * unit's flags and logs are shared between the ioctl handler and the test's thread, so they are
 * touched only under the unit's mutex. A unit is plugged before it is unplugged, and must outlive
 * the testbed that serves it.
 */
#include "emulated_usb.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace testsupport {
namespace {

// Device 1209:0001, vendor class; one interface whose bulk IN endpoint comes before its bulk
// OUT endpoint 0x02, so that a backend that assumes endpoint 0x01 fails.
constexpr const char* kDescriptorsHex = "12010002FFFFFF40"
                                        "09120100"
                                        "0001"
                                        "000000"
                                        "01"
                                        "0902200001010080"
                                        "32"
                                        "0904000002FF000000"
                                        "07058102000200"
                                        "07050202000200";

// URBs (addresses in the client's memory) of one open file, by state.
GQueue* queueOf(UMockdevIoctlClient* client, const char* name)
{
    // The queues hang on the client object, so two open files of the same node never reap each
    // other's URBs. They are created on first use and freed with the client; g_queue_free drops
    // only the list, which is right because the entries are foreign addresses, not memory owned
    // here.
    auto* queue = static_cast<GQueue*>(g_object_get_data(G_OBJECT(client), name));
    if (queue == nullptr) {
        queue = g_queue_new();
        g_object_set_data_full(G_OBJECT(client), name, queue, reinterpret_cast<GDestroyNotify>(g_queue_free));
    }
    return queue;
}

// Waiting to be reaped.
GQueue* completed(UMockdevIoctlClient* client)
{
    return queueOf(client, "completed");
}

// Submitted and never answered.
GQueue* hanging(UMockdevIoctlClient* client)
{
    return queueOf(client, "hanging");
}

// Finishes one ioctl and returns TRUE to tell the signal that it was handled, so a case can end in
// a single return. The error is a positive errno value and goes with a result of -1, whereas the
// status inside a URB is a negative one.
gboolean complete(UMockdevIoctlClient* client, long result, int error)
{
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

// Runs a transfer to its end within the submitting ioctl, unless the unit hangs. The ioctl itself
// succeeds even when the transfer fails: a stalled request returns 0 here and shows -EPIPE in the
// URB's status once reaped.
gboolean submit(EmulatedUsbUnit& unit, UMockdevIoctlClient* client, UMockdevIoctlData* argument)
{
    // The argument's data is the pointer the client passed. It is kept as a plain number, since
    // reaping must return exactly this address, and is never dereferenced here; the resolve call
    // below gives a local view of the URB behind it.
    const gulong address = *reinterpret_cast<gulong*>(argument->data);
    GError* error = nullptr;
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), &error);
    if (urbData == nullptr) {
        g_clear_error(&error);
        return complete(client, -1, EFAULT);
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    UMockdevIoctlData* bufferData = nullptr;
    if (urb->buffer_length > 0) {
        // The buffer is a pointer inside the URB and needs resolving in turn. If that fails,
        // bufferData stays null and the transfer falls through to the -EPIPE branch instead of
        // failing the ioctl.
        bufferData = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                 static_cast<gsize>(urb->buffer_length), &error);
        g_clear_error(&error);
    }
    std::uint8_t* buffer = bufferData != nullptr ? bufferData->data : nullptr;
    int actual = 0;
    // The eight bytes are the set-up packet. Requiring them here is what lets control() subtract 8
    // from the length without wrapping around and read setup bytes 6 and 7.
    const bool control = urb->type == USBDEVFS_URB_TYPE_CONTROL && buffer != nullptr && urb->buffer_length >= 8;
    if ((urb->type == USBDEVFS_URB_TYPE_BULK && unit.hangsWrites()) || (control && unit.hangsControls())) {
        if (control) {
            // A hanging control transfer never gets to control(), which does the noting otherwise,
            // so it is noted here. A hanging bulk write is not recorded in bulkWriteSizes() at
            // all.
            unit.noteControl(buffer);
        }
        // The URB stays in this queue, out of reach of reap(), until discard() moves it on. The
        // client sees a successful submission followed by silence.
        g_queue_push_tail(hanging(client), GSIZE_TO_POINTER(address));
        if (bufferData != nullptr) {
            g_object_unref(bufferData);
        }
        g_object_unref(urbData);
        return complete(client, 0, 0);
    }
    if (control) {
        urb->status = unit.control(buffer, urb->buffer_length, actual);
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == 0x02 && buffer != nullptr) {
        urb->status = unit.bulkOut(buffer, urb->buffer_length, actual);
    } else {
        urb->status = -EPIPE;
    }
    urb->actual_length = actual;
    // The status, the count and IN data go back to the client when the call completes; the URB
    // itself is handed back by the next reap.
    g_queue_push_tail(completed(client), GSIZE_TO_POINTER(address));
    if (bufferData != nullptr) {
        g_object_unref(bufferData);
    }
    g_object_unref(urbData);
    return complete(client, 0, 0);
}

// Hands back finished URBs in the order they were completed. Both reap requests come here and
// neither waits: with nothing finished the answer is EAGAIN.
gboolean reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument)
{
    GQueue* queue = completed(client);
    if (g_queue_is_empty(queue)) {
        return complete(client, -1, EAGAIN);
    }
    GError* error = nullptr;
    // The client's pointer slot is resolved before anything is popped, so a bad address yields
    // EFAULT without losing the finished URB.
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(argument, 0, sizeof(void*), &error);
    if (pointer == nullptr) {
        g_clear_error(&error);
        return complete(client, -1, EFAULT);
    }
    *reinterpret_cast<gulong*>(pointer->data) = GPOINTER_TO_SIZE(g_queue_pop_head(queue));
    g_object_unref(pointer);
    return complete(client, 0, 0);
}

// A transfer that timed out or was cancelled is taken back; it is reaped as killed.
gboolean discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument)
{
    const gulong address = *reinterpret_cast<gulong*>(argument->data);
    // Only a hanging URB can be discarded. One that has already completed is not in this queue, so
    // the client gets EINVAL and still finds the URB by reaping.
    if (!g_queue_remove(hanging(client), GSIZE_TO_POINTER(address))) {
        return complete(client, -1, EINVAL);
    }
    GError* error = nullptr;
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), &error);
    if (urbData == nullptr) {
        g_clear_error(&error);
        return complete(client, -1, EFAULT);
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    urb->status = -ENOENT;
    urb->actual_length = 0;
    g_object_unref(urbData);
    // Discarding only marks the URB and makes it reapable; the client learns of the cancellation
    // from -ENOENT at its next reap.
    g_queue_push_tail(completed(client), GSIZE_TO_POINTER(address));
    return complete(client, 0, 0);
}

// Entry point for the ioctls on a plugged node; the user pointer is the unit given to plug().
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
{
    auto& unit = *static_cast<EmulatedUsbUnit*>(user);
    // Checked ahead of the request, so after a pull-out even finished URBs can no longer be reaped
    // and every request gets ENODEV.
    if (unit.pulledOut()) {
        return complete(client, -1, ENODEV);
    }
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    switch (umockdev_ioctl_client_get_request(client)) {
    case USBDEVFS_GET_CAPABILITIES: {
        GError* error = nullptr;
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(argument, 0, sizeof(std::uint32_t), &error);
        if (caps == nullptr) {
            g_clear_error(&error);
            return complete(client, -1, EFAULT);
        }
        *reinterpret_cast<std::uint32_t*>(caps->data) =
            USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        g_object_unref(caps);
        return complete(client, 0, 0);
    }
    // These requests change nothing in the emulation; they succeed so that opening, claiming and
    // closing the device can proceed.
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET: return complete(client, 0, 0);
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL: return complete(client, -1, ENODATA); // no kernel driver bound
    case USBDEVFS_SUBMITURB: return submit(unit, client, argument);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: return reap(client, argument);
    case USBDEVFS_DISCARDURB: return discard(client, argument);
    default: return complete(client, -1, ENOTTY);
    }
}

} // namespace

// Returns a copy made under the lock, so a test can compare it while further transfers are being
// logged.
std::vector<std::size_t> EmulatedUsbUnit::bulkWriteSizes() const
{
    std::lock_guard lock(mutex_);
    return bulkWrites_;
}

std::vector<std::string> EmulatedUsbUnit::controls() const
{
    std::lock_guard lock(mutex_);
    return controls_;
}

// There is no way back: a unit stays pulled out for good, so a test that wants a unit to return
// plugs in a different one.
void EmulatedUsbUnit::pullOut()
{
    std::lock_guard lock(mutex_);
    pulledOut_ = true;
}

// Takes effect with the next submitted URB; transfers that already completed keep their result.
void EmulatedUsbUnit::hangWrites()
{
    std::lock_guard lock(mutex_);
    hangsWrites_ = true;
}

bool EmulatedUsbUnit::hangsWrites() const
{
    std::lock_guard lock(mutex_);
    return hangsWrites_;
}

void EmulatedUsbUnit::hangControls()
{
    std::lock_guard lock(mutex_);
    hangsControls_ = true;
}

bool EmulatedUsbUnit::hangsControls() const
{
    std::lock_guard lock(mutex_);
    return hangsControls_;
}

bool EmulatedUsbUnit::pulledOut() const
{
    std::lock_guard lock(mutex_);
    return pulledOut_;
}

void EmulatedUsbUnit::noteControl(const std::uint8_t* setup)
{
    std::lock_guard lock(mutex_);
    // Bit 7 of the first setup byte is the direction and the second byte is the request number:
    // 0xC0 followed by 3 is logged as "in 3".
    controls_.push_back(((setup[0] & 0x80) != 0 ? "in " : "out ") + std::to_string(setup[1]));
}

// Turns one control URB into a model request and copies the reply back. The count in actual covers
// the data alone, without the set-up packet, as usbdevfs reports it.
int EmulatedUsbUnit::control(std::uint8_t* buffer, int length, int& actual)
{
    const bool in = (buffer[0] & 0x80) != 0;
    // The set-up packet stores its length field low byte first, so bytes 0x40 and 0x01 give 64 +
    // 256 = 320.
    const std::size_t wLength = static_cast<std::size_t>(buffer[6] | buffer[7] << 8);
    const std::size_t dataRoom = static_cast<std::size_t>(length) - 8;
    noteControl(buffer);
    // The model answers whole vendor request records: the set-up packet, then the data area.
    std::array<std::uint8_t, unitsim::SimulatedUnit::kRecordSize> record{};
    std::copy_n(buffer, 8, record.begin());
    if (!in) {
        // The copy stops at the smallest of the announced length, the room in the buffer and 56
        // bytes, which with the 8 setup bytes makes 64. Anything shorter leaves zeros behind it in
        // the record.
        std::copy_n(buffer + 8, std::min<std::size_t>({wLength, dataRoom, 56}), record.begin() + 8);
    }
    const auto reply = model_->control(record);
    if (!reply.ok) {
        actual = 0;
        return -EPIPE;
    }
    if (in) {
        // A short reply is normal: with 10 bytes from the model, 64 requested and 64 of room, 10
        // are copied and reported. Room counts too, since the announced length need not match the
        // buffer.
        const std::size_t n = std::min({reply.data.size(), wLength, dataRoom});
        std::copy_n(reply.data.begin(), n, buffer + 8);
        actual = static_cast<int>(n);
    } else {
        actual = static_cast<int>(std::min(wLength, dataRoom));
    }
    return 0;
}

int EmulatedUsbUnit::bulkOut(const std::uint8_t* bytes, int length, int& actual)
{
    {
        // The lock covers only the log entry and is released before the model runs. The size is
        // logged even if the model then refuses the write.
        std::lock_guard lock(mutex_);
        bulkWrites_.push_back(static_cast<std::size_t>(length));
    }
    const auto reply = model_->write({bytes, static_cast<std::size_t>(length)});
    actual = static_cast<int>(reply.taken);
    return reply.ok ? 0 : -EPIPE;
}

bool UsbTestbed::available()
{
    return umockdev_in_mock_environment();
}

// The testbed comes first: whether the process runs under umockdev is decided, once, by
// looking for the testbed's folder.
UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new())
{
}

// Gives up the testbed first and then the handler references that plug() collected.
UsbTestbed::~UsbTestbed()
{
    g_object_unref(testbed_);
    for (auto* handler : handlers_) {
        g_object_unref(handler);
    }
}

std::string UsbTestbed::nodeFile(int address) const
{
    // The returned string belongs to the caller, hence the g_free once it is copied. The result is
    // a real file path under the testbed's root, while clients see only the part from /dev on.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", address);
    std::string file = std::string(root) + node;
    g_free(root);
    return file;
}

std::string UsbTestbed::plug(EmulatedUsbUnit& unit, int address)
{
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", address);
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), &unit);
    // Stored before attaching, so the destructor releases the handler even when plug() fails
    // further down.
    handlers_.push_back(handler);
    GError* error = nullptr;
    // The node's handler is in place before the device's "add" reaches anyone who may open it.
    if (!umockdev_testbed_attach_ioctl(testbed_, node, handler, &error)) {
        std::fprintf(stderr, "attach_ioctl: %s\n", error->message);
        g_clear_error(&error);
        return {};
    }
    // Linux numbers USB nodes on bus 1 from minor 0 for address 1, under major 189. Address 3 thus
    // gives minor 2, device 189:2 and the sysfs name "1-3"; the uevent properties and the
    // attributes below must agree on these.
    const int minor = address - 1;
    const std::string sysname = "1-" + std::to_string(address);
    char description[1024];
    std::snprintf(description, sizeof description,
                  "P: /devices/pci0000:00/0000:00:14.0/usb1/%s\n"
                  "N: bus/usb/001/%03d\n"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/bus/usb/001/%03d\n"
                  "E: PRODUCT=1209/1/100\nE: BUSNUM=001\nE: DEVNUM=%03d\nE: MAJOR=189\nE: MINOR=%d\n"
                  "A: busnum=1\nA: devnum=%d\nA: speed=480\nA: bConfigurationValue=1\n"
                  "A: idVendor=1209\nA: idProduct=0001\nA: dev=189:%d\n"
                  "H: descriptors=%s\n",
                  sysname.c_str(), address, address, address, minor, address, minor, kDescriptorsHex);
    if (!umockdev_testbed_add_from_string(testbed_, description, &error)) {
        std::fprintf(stderr, "add_from_string: %s\n", error->message);
        g_clear_error(&error);
        return {};
    }
    return "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + sysname;
}

void UsbTestbed::unplug(EmulatedUsbUnit& unit, const std::string& sysfsPath)
{
    // Ioctls have to fail before the removal is announced, so a listener reacting to the event
    // finds the unit already gone.
    unit.pullOut();
    // Taking the device away alone says nothing to udev's listeners.
    umockdev_testbed_uevent(testbed_, sysfsPath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sysfsPath.c_str());
}

} // namespace testsupport
