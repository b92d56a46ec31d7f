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
    void MD5Update(std::int32_t InputLen, const std::vector<std::uint8_t>& InputBuffer);
    void MD5Update(std::int32_t InputLen, const std::uint8_t* InputBuffer);
    std::int32_t LongLeftRotate(std::int32_t& value, std::int32_t& bits);

private:
    // implementation's own
    std::array<std::int32_t, 4> registers_{};
    std::int32_t byteCount_ = 0;
    std::array<std::uint8_t, 64> block_{};
};

} // namespace updater
