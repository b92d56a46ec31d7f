/*
 * Encodes and decodes the fixed-size request record, turns reply bytes into text and looks up
 * command codes. A read passes through in order: FindCommand may supply its parameters,
 * BuildRequest writes the set-up bytes, RecordLength bounds the reply, StoreReturnedCount and
 * ReturnedCount carry its size, and a Render function makes the text. Numbers are handled byte by
 * byte, low byte first, so neither host byte order nor the odd offset of the count matters.
 * Nothing here keeps state between calls.
 */
#include "vendor_request.h"

#include <algorithm>
#include <cstdio>

namespace tethra {

namespace {

// Reads 0 to 3 go to the identity read, 10 reads the erase result, 11 and 13 are the commands
// of the erase and program sequences, 14 sends the announced file. 12 is absent on purpose:
// only SetCodeSize may send it, with the file's length.
constexpr std::array kCommandTable = {
    //           code  operation            request value index length rendering
    CommandEntry{0, Operation::Read, 0, 0, 0, 2, Rendering::Digits},
    CommandEntry{1, Operation::Read, 1, 0, 0, 2, Rendering::Digits},
    CommandEntry{2, Operation::Read, 2, 0, 0, 2, Rendering::Digits},
    CommandEntry{3, Operation::Read, 3, 0, 0, 4, Rendering::HexReversed},
    CommandEntry{10, Operation::Read, 10, 0, 0, 8, Rendering::Digits},
    CommandEntry{11, Operation::Command, 11, 0, 0x12, 0, Rendering::None},
    CommandEntry{13, Operation::Command, 13, 0, 0, 0, Rendering::None},
    CommandEntry{14, Operation::CodeFile, 0, 0, 0, 0, Rendering::None},
};

void put16(RecordBytes record, std::size_t offset, std::uint32_t value)
{
    // The casts drop everything above 16 bits: 0x12345 is stored as 0x45, 0x23.
    record[offset] = static_cast<std::uint8_t>(value);
    record[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

std::uint16_t RecordLength(std::span<const std::uint8_t, kRecordSize> record)
{
    return static_cast<std::uint16_t>(record[6] | (record[7] << 8));
}

std::uint32_t ReturnedCount(std::span<const std::uint8_t, kRecordSize> record)
{
    std::uint32_t count = 0;
    // Runs from the highest byte down: 04 01 00 00 gives 0x104, which is 260.
    for (int i = 3; i >= 0; --i)
        count = (count << 8) | record[kCountOffset + static_cast<std::size_t>(i)];
    return count;
}

void StoreReturnedCount(RecordBytes record, std::uint32_t count)
{
    for (std::size_t i = 0; i < 4; ++i)
        record[kCountOffset + i] = static_cast<std::uint8_t>(count >> (8 * i));
}

int BuildRequest(RecordBytes record, std::uint8_t requestType, std::uint8_t request, std::uint32_t value,
                 std::uint32_t index, std::uint16_t length)
{
    record[0] = requestType;
    record[1] = request;
    put16(record, 2, value);
    put16(record, 4, index);
    put16(record, 6, length);
    // The set-up bytes are already written here, so a refused record still carries the excessive
    // length.
    if (length > kDataSize)
        return -1;
    // Clears bytes 8 to 63 only; the count and the other bytes after the data keep what the caller
    // had there. A fill pattern must therefore be written after this call.
    std::fill_n(record.begin() + kDataOffset, kDataSize, std::uint8_t{0});
    return 0;
}

std::string RenderDigits(std::span<const std::uint8_t> bytes)
{
    std::string text;
    // Each byte gives exactly one character, so 0 becomes "0" and 200 becomes "2", and the text is
    // as long as the reply.
    for (std::uint8_t byte : bytes)
        text += std::to_string(byte).front();
    return text;
}

std::string RenderHexReversed(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
        // Two digits and the closing zero. Bytes 78 56 34 12 come out as "12345678", with leading
        // zeros kept.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", *it);
        text += pair;
    }
    return text;
}

const CommandEntry* FindCommand(std::int32_t code)
{
    const auto it = std::find_if(kCommandTable.begin(), kCommandTable.end(),
                                 [code](const CommandEntry& entry) { return entry.code == code; });
    // The entry lives in the constant table, so the pointer stays valid and the caller must not
    // free it.
    return it == kCommandTable.end() ? nullptr : &*it;
}

} // namespace tethra
