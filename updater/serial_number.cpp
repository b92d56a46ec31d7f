#include "serial_number.h"

#include "platform/code_pages.h"
#include "tethra_journal.h"

#include <algorithm>
#include <cctype>

namespace updater {

namespace {

using ::tethra::journal::kFail;
using ::tethra::journal::kPortOpenOk;
constexpr const char* kSerialFollower = "00";
// The serial number's place after "Port Open OK": the third of the four identity texts.
constexpr int kSerialAfterPortOpen = 3;
constexpr std::size_t kEncodedSerialLength = 8;

// Characters, not bytes: the library's Korean texts arrive here as UTF-8.
std::size_t CharacterCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Letters past F are not refused: G counts 16, as it always has.
    return std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
}

// At least two digits, as the numeric format "00" writes them.
std::string TwoDigits(const std::string& number)
{
    return number.size() < 2 ? "0" + number : number;
}

} // namespace

std::string LibraryTextToUtf8(const std::string& bytes)
{
    const bool ascii =
        std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? bytes : platform::cp949ToUtf8(bytes);
}

SerialScan FindSerialCandidate(const ui::ListBox& journal)
{
    for (int i = journal.count() - 1; i >= 0; --i) {
        const std::string entry = journal.item(i);
        if (entry == kFail) {
            return {SerialScan::Outcome::Fail, {}};
        }
        if (entry == kPortOpenOk) {
            return {SerialScan::Outcome::Candidate, journal.item(i + kSerialAfterPortOpen), i};
        }
        if (CharacterCount(entry) == kEncodedSerialLength && journal.item(i + 1) == kSerialFollower) {
            int open = i - 1;
            while (open >= 0 && journal.item(open) != kPortOpenOk) {
                --open;
            }
            return {SerialScan::Outcome::Candidate, entry, open};
        }
    }
    return {};
}

bool IsEncodedSerial(std::string_view candidate)
{
    if (candidate.size() != kEncodedSerialLength) {
        return false;
    }
    for (const char c : candidate) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

std::string HexPairToDec(std::string_view text)
{
    if (text.empty()) {
        return "0";
    }
    return std::to_string(HexDigitValue(text.front()) * 16 + HexDigitValue(text.back()));
}

std::string DecodeSerial(std::string_view candidate)
{
    const int code = std::stoi(HexPairToDec(candidate.substr(2, 2)));
    // Codes above 127 are characters of the ANSI code page.
    const std::string character(1, static_cast<char>(code));
    std::string serial = HexPairToDec(candidate.substr(0, 2));
    serial += code > 127 ? platform::windows1252ToUtf8(character) : character;
    serial += TwoDigits(HexPairToDec(candidate.substr(4, 2)));
    serial += TwoDigits(HexPairToDec(candidate.substr(6, 2)));
    return serial;
}

} // namespace updater
