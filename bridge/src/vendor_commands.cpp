// Vendor requests on the open device: reads that leave a text, commands without data, the
// command table behind SendDeviceMessage, and records the caller built itself.

#include "device_port.h"

#include <algorithm>

namespace tethra {

namespace {

void FillData(RecordBytes record)
{
    std::fill_n(record.begin() + kDataOffset, kDataSize, std::uint8_t{0x01});
}

} // namespace

bool DeviceChannel::SubmitRequest(RecordBytes record, bool returnsData)
{
    const std::size_t outputSize = returnsData ? std::min<std::size_t>(RecordLength(record), kDataSize) : 0;
    // The driver reads the whole record before it writes the reply into its data area.
    const VendorRequest input = [&] {
        VendorRequest copy;
        std::copy(record.begin(), record.end(), copy.begin());
        return copy;
    }();

    std::lock_guard lock(requestLock_);
    const auto result = platform::deviceControl(port_.deviceHandle(), platform::kVendorRequestControlCode, input,
                                                record.subspan(kDataOffset, outputSize));
    // The count comes from the device: never let it claim more than the output could hold.
    const std::uint32_t count =
        result ? std::min<std::uint32_t>(result.value(), static_cast<std::uint32_t>(outputSize)) : 0;
    StoreReturnedCount(record, count);
    return static_cast<bool>(result);
}

int DeviceChannel::ReadVendorValue(std::uint8_t request, std::uint16_t length, Rendering rendering)
{
    VendorRequest record{};
    BuildRequest(record, kDeviceToHost, request, 0, 0, length);
    FillData(record);
    if (!SubmitRequest(record, true)) {
        StoreText(text::kFail);
        return -1;
    }
    const std::uint32_t count = std::min<std::uint32_t>(ReturnedCount(record), length);
    const std::span<const std::uint8_t> bytes(record.data() + kDataOffset, count);
    StoreText(rendering == Rendering::HexReversed ? RenderHexReversed(bytes) : RenderDigits(bytes));
    return 0;
}

int DeviceChannel::SendVendorCommand(std::uint8_t request, std::uint32_t value, std::uint32_t index)
{
    VendorRequest record{};
    BuildRequest(record, kHostToDevice, request, value, index, 0);
    FillData(record);
    return SubmitRequest(record, false) ? 0 : -1;
}

int DeviceChannel::DispatchDeviceMessage(std::int32_t command)
{
    const CommandEntry* entry = FindCommand(command);
    if (entry == nullptr)
        return -1;
    switch (entry->operation) {
    case Operation::Read: return ReadVendorValue(entry->request, entry->length, entry->rendering);
    case Operation::Command: return SendVendorCommand(entry->request, entry->value, entry->index);
    case Operation::CodeFile: {
        const int result = SendCodeFile();
        // Every transfer needs a fresh announcement before it.
        codePath_.clear();
        codeLength_ = 0;
        return result;
    }
    }
    return -1;
}

int DeviceChannel::SendGeneralRequest(std::uint8_t* record)
{
    if (record == nullptr)
        return -1;
    const RecordBytes bytes(record, kRecordSize);
    if (RecordLength(bytes) > kDataSize)
        return -1;
    return SubmitRequest(bytes, true) ? 0 : -1;
}

} // namespace tethra
