#include "MD5.h"

#include "MD5Transform.h"
#include "run_surface.h"
#include "updater_error.h"

#include "platform/code_pages.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace updater {

namespace {

constexpr MD5State kInitialState = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// The character position is counted in a signed 16-bit integer that must reach one past the
// last character.
constexpr std::size_t kLongestText = 32768;
// A UTF-8 character takes at most four bytes, so a longer text is too long whatever it holds.
constexpr std::size_t kLongestTextBytes = 4 * kLongestText;

// Past this the bit count, the byte count times 8, no longer fits a signed 32-bit value.
constexpr std::int32_t kLargestByteCount = std::numeric_limits<std::int32_t>::max() / 8;

constexpr std::int32_t kSubscriptOutOfRangeError = 9;

[[noreturn]] void RaiseOverflow()
{
    throw UpdaterError(kOverflowError, "Overflow");
}

// The text's bytes in the ANSI code page, one per character. A character that the page cannot
// hold in one byte is an overflow, as is anything that is not UTF-8: the conversion turns both
// into '?', so a text that does not survive the way back held one.
std::string AnsiBytes(const std::string& text)
{
    if (text.size() > kLongestTextBytes) {
        RaiseOverflow();
    }
    std::string bytes = platform::utf8ToWindows1252(text);
    if (bytes.size() > kLongestText || platform::windows1252ToUtf8(bytes) != text) {
        RaiseOverflow();
    }
    return bytes;
}

std::string SignedDecimal(std::uint32_t word)
{
    return std::to_string(static_cast<std::int32_t>(word));
}

} // namespace

MD5::MD5() = default;

std::string MD5::RegisterA() const
{
    return SignedDecimal(state_[0]);
}

std::string MD5::RegisterB() const
{
    return SignedDecimal(state_[1]);
}

std::string MD5::RegisterC() const
{
    return SignedDecimal(state_[2]);
}

std::string MD5::RegisterD() const
{
    return SignedDecimal(state_[3]);
}

std::string MD5::DigestStrToHexStr(const std::string& SourceString)
{
    MD5Init();
    Surface().pump();
    FeedText(SourceString);
    Surface().pump();
    MD5Final();
    return GetValues();
}

std::string MD5::GetValues() const
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(32);
    for (const std::uint32_t word : state_) {
        for (int shift = 0; shift < 32; shift += 8) {
            const unsigned byte = (word >> shift) & 0xFF;
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 0xF];
        }
    }
    return hex;
}

void MD5::MD5Init()
{
    byteCount_ = 0;
    state_ = kInitialState;
}

void MD5::MD5Final()
{
    // The length is taken before the padding changes the count.
    if (byteCount_ > kLargestByteCount) {
        RaiseOverflow();
    }
    const auto bits = static_cast<std::uint32_t>(byteCount_) * 8;

    static constexpr std::uint8_t kPadding[64] = {0x80};
    const std::int32_t used = byteCount_ % 64;
    MD5Update(used < 56 ? 56 - used : 120 - used, kPadding);

    const std::uint8_t length[8] = {
        static_cast<std::uint8_t>(bits),
        static_cast<std::uint8_t>(bits >> 8),
        static_cast<std::uint8_t>(bits >> 16),
        static_cast<std::uint8_t>(bits >> 24),
        0,
        0,
        0,
        0,
    };
    MD5Update(8, length);
}

void MD5::MD5Update(std::int32_t InputLen, const std::vector<std::uint8_t>& InputBuffer)
{
    if (InputLen > 0 && static_cast<std::size_t>(InputLen) > InputBuffer.size()) {
        throw UpdaterError(kSubscriptOutOfRangeError, "Subscript out of range");
    }
    MD5Update(InputLen, InputBuffer.data());
}

void MD5::MD5Update(std::int32_t InputLen, const std::uint8_t* InputBuffer)
{
    if (InputLen <= 0) {
        return;
    }
    auto buffered = static_cast<std::size_t>(byteCount_ % 64);
    AddToByteCount(InputLen);
    auto left = static_cast<std::size_t>(InputLen);

    if (buffered > 0) {
        const std::size_t take = std::min(left, 64 - buffered);
        std::memcpy(block_.data() + buffered, InputBuffer, take);
        InputBuffer += take;
        left -= take;
        buffered += take;
        if (buffered < 64) {
            return;
        }
        MD5TransformBlocks(state_, block_.data(), 1);
        // Nothing of a digested text, such as the request's salt, stays behind in the object.
        block_.fill(0);
    }
    // Whole blocks go straight from the caller's array: the same transform as through the
    // buffer, without the copy.
    MD5TransformBlocks(state_, InputBuffer, left / 64);
    std::memcpy(block_.data(), InputBuffer + (left - left % 64), left % 64);
}

std::int32_t MD5::LongLeftRotate(std::int32_t& value, std::int32_t& bits)
{
    // C++'s remainder keeps the sign of the dividend, as the count's rule asks.
    bits %= 32;
    if (bits > 0) {
        // Turning one place at a time `bits` times ends where a single rotation by `bits` does.
        value = static_cast<std::int32_t>(std::rotl(static_cast<std::uint32_t>(value), bits));
    }
    return value;
}

void MD5::AddToByteCount(std::int32_t count)
{
    if (byteCount_ > std::numeric_limits<std::int32_t>::max() - count) {
        RaiseOverflow();
    }
    byteCount_ += count;
}

void MD5::FeedText(const std::string& text)
{
    const std::string bytes = AnsiBytes(text);
    MD5Update(static_cast<std::int32_t>(bytes.size()), reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

} // namespace updater
