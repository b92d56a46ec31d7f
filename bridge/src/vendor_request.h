#pragma once

// The 82-byte vendor request record that travels with device control 0x220004, and the two
// ways the library turns returned bytes into text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tethra {

constexpr std::size_t kRecordSize = 82;
constexpr std::size_t kDataOffset = 8;
constexpr std::size_t kDataSize = 56;
constexpr std::size_t kCountOffset = 69;

constexpr std::uint8_t kDeviceToHost = 0xC0;
constexpr std::uint8_t kHostToDevice = 0x40;

using RecordBytes = std::span<std::uint8_t, kRecordSize>;
using VendorRequest = std::array<std::uint8_t, kRecordSize>;

std::uint16_t RecordLength(std::span<const std::uint8_t, kRecordSize> record);
std::uint32_t ReturnedCount(std::span<const std::uint8_t, kRecordSize> record);
void StoreReturnedCount(RecordBytes record, std::uint32_t count);

// Writes the set-up bytes; -1 (with the data area untouched) when length is above 56, else
// zeroes the data area and returns 0.
int BuildRequest(RecordBytes record, std::uint8_t requestType, std::uint8_t request, std::uint32_t value,
                 std::uint32_t index, std::uint16_t length);

// One character per byte: the first digit of its decimal value (5, 17 -> "51").
std::string RenderDigits(std::span<const std::uint8_t> bytes);
// The bytes from last to first as lower-case hex pairs: a little-endian number written out.
std::string RenderHexReversed(std::span<const std::uint8_t> bytes);

enum class Operation {
    Read,
    Command,
    CodeFile
};
enum class Rendering {
    None,
    Digits,
    HexReversed
};

struct CommandEntry {
    std::int32_t code;
    Operation operation;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;
    Rendering rendering;
};

// The command table of SendDeviceMessage; null for a code it does not hold.
const CommandEntry* FindCommand(std::int32_t code);

} // namespace tethra
