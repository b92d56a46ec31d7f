#pragma once

// The RFC 1321 digest over a text, a file, or a file followed by a text, as 32 upper-case
// hexadecimal characters. Texts are taken one byte per character in the ANSI code page.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace updater {

class MD5 {
public:
    MD5();

    std::string RegisterA() const;
    std::string RegisterB() const;
    std::string RegisterC() const;
    std::string RegisterD() const;

    // Raise UpdaterError for a file that cannot be opened and at the limits of the class.
    std::string DigestFileToHexStr(const std::string& FileName);
    std::string DigestStrToHexStr(const std::string& SourceString);
    std::string DigestFileAndStrToHex(const std::string& FileName, const std::string& SourceString);

    std::string GetValues() const;
    void MD5Init();
    void MD5Final();
    // Feeds elements 0 to InputLen - 1; a count of zero or below feeds nothing. A count past
    // the end of the array raises "Subscript out of range".
    void MD5Update(std::int32_t InputLen, const std::vector<std::uint8_t>& InputBuffer);
    void MD5Update(std::int32_t InputLen, const std::uint8_t* InputBuffer);
    // Stores bits mod 32 (sign of bits kept) back into bits; a positive count rotates value
    // left, bit 31 into bit 0, and stores it back. Returns value.
    std::int32_t LongLeftRotate(std::int32_t& value, std::int32_t& bits);

private:
    // Raises the overflow error when the count would pass the largest signed 32-bit value.
    void AddToByteCount(std::int32_t count);
    // Feeds the text's characters one byte each, in the ANSI code page.
    void FeedText(const std::string& text);
    // MD5Init, then the file's bytes; the file is open before the digest starts.
    void DigestFile(const std::string& FileName);

    // The unsigned words of RFC 1321; the registers read as their signed bit patterns.
    std::array<std::uint32_t, 4> state_{};
    std::int32_t byteCount_ = 0;
    std::array<std::uint8_t, 64> block_{};
};

} // namespace updater
