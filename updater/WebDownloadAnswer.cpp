// The server's answer: cleaned into lines, judged by its first line, and converted from lines
// of numbers into the unit's 14-byte records.

#include "WebDownload.h"

#include "program_state.h"
#include "run_surface.h"

#include "platform/clock.h"

#include <array>
#include <cstring>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

namespace {

constexpr std::size_t kNumbersPerRecord = 13;
constexpr std::size_t kRecordSize = 14;
// Between the eleventh and the twelfth number the record carries a zero byte.
constexpr std::size_t kZeroByteAt = 11;

// Lets waiting window messages through, at most every few milliseconds: a long answer must
// keep the window alive without paying for a pump per line.
class Pacer {
public:
    void operator()()
    {
        // Reading the clock costs more than a short line: look at it every so many calls.
        if (calls_++ % kCallsPerLook != 0)
            return;
        const std::uint32_t now = platform::tickCount();
        if (calls_ == 1 || now - last_ >= kIntervalMs) {
            last_ = now;
            Surface().pump();
        }
    }

private:
    static constexpr std::uint32_t kIntervalMs = 10;
    static constexpr std::uint32_t kCallsPerLook = 256;
    std::uint32_t calls_ = 0;
    std::uint32_t last_ = 0;
};

std::string DownloadPath()
{
    return strTempFolder + strDownloadFile;
}

std::string UnitDataPath()
{
    return strTempFolder + strUnitDataFile;
}

// Bytes read or to be written; not zero-filled first, since every byte is overwritten. Read
// files carry one more byte, a zero, behind their content.
struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::string_view view() const { return {bytes.get(), size}; }
};

std::optional<Buffer> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0)
        return std::nullopt;
    Buffer content{std::unique_ptr<char[]>(new char[static_cast<std::size_t>(size) + 1]), static_cast<std::size_t>(size)};
    in.seekg(0, std::ios::beg);
    in.read(content.bytes.get(), size);
    if (!in)
        return std::nullopt;
    content.bytes[content.size] = '\0'; // the parsers' end mark
    return content;
}

bool WriteWholeFile(const std::string& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    return static_cast<bool>(out);
}

bool Remove(const std::string& path)
{
    std::error_code error;
    std::filesystem::remove(path, error);
    return !error;
}

// Where the line that starts at p ends: at the first CR or LF, or at the end.
const char* LineEnd(const char* p, const char* end)
{
    // Searching for LF first is fast; a CR before it ends the line sooner.
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* limit = lf != nullptr ? lf : end;
    const auto* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(limit - p)));
    return cr != nullptr ? cr : limit;
}

// The cleaned lines of an answer, each ended by CR LF: TABs removed, spaces at both ends
// removed, empty lines dropped. A line ends with CR LF, LF or CR.
Buffer CleanedLines(std::string_view text)
{
    Pacer pump;
    // Each line end may become two bytes.
    Buffer cleaned{std::unique_ptr<char[]>(new char[2 * text.size() + 2]), 0};
    char* out = cleaned.bytes.get();
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* lineEnd = LineEnd(p, end);
        char* const lineStart = out;
        const std::size_t length = static_cast<std::size_t>(lineEnd - p);
        if (std::memchr(p, '\t', length) == nullptr) {
            std::memcpy(out, p, length);
            out += length;
        } else {
            for (const char* q = p; q < lineEnd; ++q) {
                if (*q != '\t')
                    *out++ = *q;
            }
        }
        char* first = lineStart;
        while (first < out && *first == ' ')
            ++first;
        while (out > first && out[-1] == ' ')
            --out;
        if (out > first) {
            if (first > lineStart) {
                std::memmove(lineStart, first, static_cast<std::size_t>(out - first));
                out -= first - lineStart;
            }
            *out++ = '\r';
            *out++ = '\n';
        } else {
            out = lineStart;
        }
        p = lineEnd;
        if (p < end && *p == '\r' && p + 1 < end && p[1] == '\n')
            ++p;
        if (p < end)
            ++p;
        pump();
    }
    cleaned.size = static_cast<std::size_t>(out - cleaned.bytes.get());
    return cleaned;
}

unsigned DigitOf(char c)
{
    return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
}

// The records of a cleaned answer, or nothing when it does not hold whole records of numbers.
// A number is the text between two separators (a comma or a line end): decimal digits worth 0
// to 255, with spaces around them. The text must be followed by a zero byte.
std::optional<Buffer> RecordsOf(const Buffer& text)
{
    Pacer pump;
    // Every number takes at least two bytes of text with its separator; a record 14 for 13.
    Buffer records{std::unique_ptr<char[]>(new char[text.size + kRecordSize]), 0};
    char* out = records.bytes.get();
    std::size_t inRecord = 0;
    const char* p = text.bytes.get();
    const char* const end = p + text.size;
    while (p < end) {
        while (*p == ' ')
            ++p;
        unsigned value = DigitOf(*p);
        if (value > 9)
            return std::nullopt; // an empty field, or not a number
        for (unsigned digit = DigitOf(*++p); digit <= 9; digit = DigitOf(*++p)) {
            value = value * 10 + digit;
            if (value > 255)
                return std::nullopt;
        }
        while (*p == ' ')
            ++p;
        if (inRecord == kZeroByteAt)
            *out++ = '\0';
        *out++ = static_cast<char>(value);
        if (++inRecord == kNumbersPerRecord)
            inRecord = 0;

        if (p == end)
            break;
        const char separator = *p++;
        if (separator == '\r' || separator == '\n') {
            if (separator == '\r' && *p == '\n')
                ++p;
            pump();
        } else if (separator != ',') {
            return std::nullopt;
        }
        // A comma at the very end leaves an empty field: the next round refuses it.
        if (p == end && separator == ',')
            return std::nullopt;
    }
    records.size = static_cast<std::size_t>(out - records.bytes.get());
    if (inRecord != 0 || records.size == 0)
        return std::nullopt;
    return records;
}

} // namespace

bool CleanAnswerFile()
{
    Remove(UnitDataPath());
    const auto answer = ReadWholeFile(DownloadPath());
    if (!answer)
        return false;
    if (!WriteWholeFile(UnitDataPath(), CleanedLines(answer->view()).view())) {
        Remove(UnitDataPath());
        return false;
    }
    return Remove(DownloadPath());
}

bool IsErrorAnswer(const std::string& firstLine)
{
    return (firstLine.size() >= 2 && firstLine.find('<') != std::string::npos) ||
           firstLine.find("Error") != std::string::npos || firstLine.find("Serial") != std::string::npos;
}

std::string FirstAnswerLine()
{
    std::ifstream in(UnitDataPath(), std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    const std::size_t end = line.find('\r');
    return end == std::string::npos ? line : line.substr(0, end);
}

bool ConvertToUnitData()
{
    // The cleaned text moves to the download file as scratch; the unit data file is written anew.
    std::error_code error;
    std::filesystem::copy_file(UnitDataPath(), DownloadPath(), std::filesystem::copy_options::overwrite_existing, error);
    const auto text = error ? std::nullopt : ReadWholeFile(DownloadPath());
    const bool removed = Remove(UnitDataPath());
    const auto records = text && removed ? RecordsOf(*text) : std::nullopt;
    const bool written = records && WriteWholeFile(UnitDataPath(), records->view());
    Remove(DownloadPath());
    if (!written) {
        Remove(UnitDataPath());
        return false;
    }
    return true;
}

} // namespace updater
