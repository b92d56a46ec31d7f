// The server's answer: cleaned into lines, judged by its first line, and converted from lines
// of numbers into the unit's 14-byte records, or, for a message, read as far as the label shows
// it. Each step works through the files piece by piece,
// so its memory stays the same whatever the answer's length, and reaches them only through the
// working folder opened once, never through a link planted in a file's place.

#include "WebDownload.h"

#include "program_state.h"
#include "run_surface.h"

#include "platform/clock.h"
#include "platform/code_pages.h"
#include "platform/details.h"
#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

namespace {

constexpr std::size_t kNumbersPerRecord = 13;
// Between the eleventh and the twelfth number the record carries a zero byte.
constexpr std::size_t kZeroByteAt = 11;
// Files are read and written in pieces of this size.
constexpr std::size_t kPieceSize = 64 * 1024;
static_assert(kPieceSize > kLongestAnswerLine + 1, "a whole line and its end fit in a piece");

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

// The working folder; support learns why when it cannot be opened.
platform::WorkingFolder OpenWorkingFolder()
{
    platform::WorkingFolder folder(strTempFolder);
    if (!folder)
        platform::reportDetail("the working folder " + strTempFolder +
                               " cannot be opened: " + platform::describe(folder.error()));
    return folder;
}

// Says which working file failed at which step; the caller's false only stops the run.
bool FileFailed(const std::string& name, const char* step, const platform::FileError& error)
{
    platform::reportDetail("the working file " + strTempFolder + name + " cannot be " + step + ": " +
                           platform::describe(error));
    return false;
}

// Bytes for a file, gathered a piece at a time; the first failure to write is kept.
class Output {
public:
    explicit Output(platform::WorkingFile& file) : file_(file), bytes_(new char[kPieceSize]) {}

    void put(char c)
    {
        if (used_ == kPieceSize)
            flush();
        bytes_[used_++] = c;
    }
    // Writes what is gathered and closes the file: false when any write failed.
    bool close()
    {
        flush();
        return file_.close() && ok_;
    }

private:
    void flush()
    {
        ok_ = file_.write({bytes_.get(), used_}) && ok_;
        used_ = 0;
    }

    platform::WorkingFile& file_;
    std::unique_ptr<char[]> bytes_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

// The lines of a file one at a time, each without its end (CR LF, LF or CR), from a buffer of
// one piece: a line longer than kLongestAnswerLine is never gathered whole.
class LineReader {
public:
    enum class Next {
        Line,
        End,
        TooLong,
        Failed
    };

    explicit LineReader(platform::WorkingFile& file) : file_(file), bytes_(new char[kPieceSize]) {}

    // The line stays valid until the next call. A line too long comes cut to the longest length.
    Next next(std::string_view& line)
    {
        for (;;) {
            const char* const start = bytes_.get() + begin_;
            const char* const stop = bytes_.get() + end_;
            const char* lineEnd = start;
            while (lineEnd < stop && *lineEnd != '\r' && *lineEnd != '\n')
                ++lineEnd;
            const auto length = static_cast<std::size_t>(lineEnd - start);
            if (length > kLongestAnswerLine) {
                line = {start, kLongestAnswerLine};
                return Next::TooLong;
            }
            // A CR at the end of what has been read may be the first half of a CR LF.
            const bool ends = lineEnd < stop && (*lineEnd == '\n' || lineEnd + 1 < stop || ended_);
            if (ends) {
                line = {start, length};
                begin_ += length + 1;
                if (*lineEnd == '\r' && lineEnd + 1 < stop && lineEnd[1] == '\n')
                    ++begin_;
                return Next::Line;
            }
            if (ended_ && lineEnd == stop) {
                if (length == 0)
                    return Next::End;
                line = {start, length};
                begin_ = end_;
                return Next::Line;
            }
            if (!fill())
                return Next::Failed;
        }
    }

private:
    // Moves the unfinished line to the front and reads behind it.
    bool fill()
    {
        std::memmove(bytes_.get(), bytes_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        const auto count = file_.read({bytes_.get() + end_, kPieceSize - end_});
        if (!count)
            return false;
        ended_ = *count == 0;
        end_ += *count;
        return true;
    }

    platform::WorkingFile& file_;
    std::unique_ptr<char[]> bytes_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
};

// The cleaned lines of an answer, each ended by CR LF: TABs removed, spaces at both ends
// removed, empty lines dropped. A line ends with CR LF, LF or CR. Byte by byte, so that a line
// of any length is cleaned without being held: spaces are only counted until a character shows
// whether they are inside the line.
bool CleanLines(platform::WorkingFile& in, Output& out)
{
    Pacer pump;
    std::unique_ptr<char[]> piece(new char[kPieceSize]);
    bool text = false;        // the line has a character that stays
    std::uint64_t spaces = 0; // spaces behind the line's last such character
    bool afterCR = false;
    for (;;) {
        const auto count = in.read({piece.get(), kPieceSize});
        if (!count)
            return false;
        if (*count == 0)
            break;
        pump(); // a line may be longer than many pieces
        for (std::size_t i = 0; i < *count; ++i) {
            const char c = piece[i];
            if (afterCR) {
                afterCR = false;
                if (c == '\n')
                    continue;
            }
            switch (c) {
            case '\r': afterCR = true; [[fallthrough]];
            case '\n':
                if (text) {
                    out.put('\r');
                    out.put('\n');
                }
                text = false;
                spaces = 0;
                pump();
                break;
            case '\t': break;
            case ' ':
                if (text)
                    ++spaces;
                break;
            default:
                for (; spaces > 0; --spaces)
                    out.put(' ');
                out.put(c);
                text = true;
                break;
            }
        }
    }
    if (text) {
        out.put('\r');
        out.put('\n');
    }
    return true;
}

unsigned DigitOf(char c)
{
    return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
}

// Unit records from the numbers of the cleaned answer's lines. A number is the text between two
// separators (a comma or a line end): decimal digits worth 0 to 255, with spaces around them.
// Records are counted by numbers, wherever the lines end.
class RecordWriter {
public:
    explicit RecordWriter(Output& out) : out_(out) {}

    // False when the line holds anything but such numbers.
    bool addLine(std::string_view line)
    {
        std::size_t p = 0;
        const std::size_t end = line.size();
        for (;;) {
            while (p < end && line[p] == ' ')
                ++p;
            if (p == end || DigitOf(line[p]) > 9)
                return false; // an empty field, or not a number
            unsigned value = 0;
            for (; p < end && DigitOf(line[p]) <= 9; ++p) {
                value = value * 10 + DigitOf(line[p]);
                if (value > 255)
                    return false;
            }
            while (p < end && line[p] == ' ')
                ++p;
            add(static_cast<char>(value));
            if (p == end)
                return true;
            if (line[p++] != ',')
                return false;
        }
    }
    // Whole records only, and at least one.
    bool complete() const { return inRecord_ == 0 && records_ > 0; }

private:
    void add(char value)
    {
        if (inRecord_ == kZeroByteAt)
            out_.put('\0');
        out_.put(value);
        if (++inRecord_ == kNumbersPerRecord) {
            inRecord_ = 0;
            ++records_;
        }
    }

    Output& out_;
    std::size_t inRecord_ = 0;
    std::uint64_t records_ = 0;
};

bool ConvertLines(platform::WorkingFile& in, Output& out)
{
    Pacer pump;
    LineReader lines(in);
    RecordWriter records(out);
    std::string_view line;
    for (;;) {
        switch (lines.next(line)) {
        case LineReader::Next::Line:
            if (!records.addLine(line))
                return false;
            pump();
            break;
        case LineReader::Next::End: return records.complete();
        case LineReader::Next::TooLong:
        case LineReader::Next::Failed: return false;
        }
    }
}

// The cleaned text moves to the download file as scratch, as a file made anew.
bool CopyToDownloadFile(const platform::WorkingFolder& folder)
{
    platform::WorkingFile from = folder.openForReading(strUnitDataFile);
    if (!from)
        return FileFailed(strUnitDataFile, "read", from.error());
    if (const auto failure = folder.remove(strDownloadFile))
        return FileFailed(strDownloadFile, "deleted", *failure);
    platform::WorkingFile to = folder.create(strDownloadFile);
    if (!to)
        return FileFailed(strDownloadFile, "created", to.error());
    std::unique_ptr<char[]> piece(new char[kPieceSize]);
    for (;;) {
        const auto count = from.read({piece.get(), kPieceSize});
        if (!count)
            return FileFailed(strUnitDataFile, "read", from.error());
        if (*count == 0)
            return to.close() || FileFailed(strDownloadFile, "written", to.error());
        if (!to.write({piece.get(), *count}))
            return FileFailed(strDownloadFile, "written", to.error());
    }
}

// U+2026, in UTF-8: what the label leaves out of a message.
constexpr std::string_view kLeftOut = "\xE2\x80\xA6";
// A line cut at the longest length is still far longer than a shown line, in any code page.
static_assert(kLongestAnswerLine / 4 > kShownMessageLineLength, "a cut line is always shown cut");

bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A line cut at the longest length may end in the first bytes of a character, which must not
// make the whole message look like another code page.
std::string_view WithoutCutCharacter(std::string_view line)
{
    for (std::size_t back = 1; back <= 3 && back <= line.size(); ++back) {
        if (IsContinuationByte(line[line.size() - back]))
            continue;
        const auto byte = static_cast<unsigned char>(line[line.size() - back]);
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? line.substr(0, line.size() - back) : line;
    }
    return line;
}

// Control characters are left out: a NUL would end the text where it is shown, and others
// drive terminals and logs.
std::string Harmless(std::string text)
{
    std::erase_if(text, [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7f'; });
    return text;
}

// UTF-8 text cut after the shown length in characters, the cut marked.
std::string ShownLine(std::string text)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!IsContinuationByte(text[i]) && characters++ == kShownMessageLineLength) {
            text.resize(i);
            text += kLeftOut;
            break;
        }
    }
    return text;
}

struct ServerMessage {
    std::vector<std::string> lines; // UTF-8, harmless
    bool more = false;              // lines past the bound were left unread
    bool cut = false;               // a line past the reader's bound ended the reading
};

// The one reader of a server's message, for the label and for its window alike.
ServerMessage ReadServerMessage()
{
    // Read up to the bound only, so that a message of any length costs what a long one does.
    ServerMessage message;
    std::size_t bytes = 0;
    const bool whole = ForEachAnswerLine([&](std::string_view line) {
        if (message.lines.size() == kWholeMessageLines || bytes + line.size() > kWholeMessageBytes) {
            message.more = true;
            return false;
        }
        bytes += line.size() + 2;
        message.lines.emplace_back(line);
        return true;
    });
    std::vector<std::string>& lines = message.lines;
    if (!whole && !lines.empty() && lines.back().size() == kLongestAnswerLine)
        lines.back().resize(WithoutCutCharacter(lines.back()).size());
    // A line past the reader's bound ends the reading: what may follow it is left out.
    message.cut = !whole && !message.more;
    // One code page for the whole message, as a server writes it.
    const bool utf8 =
        std::all_of(lines.begin(), lines.end(), [](const std::string& line) { return platform::isValidUtf8(line); });
    for (std::string& line : lines)
        line = Harmless(utf8 ? std::move(line) : platform::windows1252ToUtf8(line));
    return message;
}

} // namespace

bool CleanAnswerFile()
{
    const platform::WorkingFolder folder = OpenWorkingFolder();
    if (!folder)
        return false;
    folder.remove(strUnitDataFile);
    platform::WorkingFile answer = folder.openForReading(strDownloadFile);
    if (!answer)
        return FileFailed(strDownloadFile, "read", answer.error());
    platform::WorkingFile unitData = folder.create(strUnitDataFile);
    if (!unitData)
        return FileFailed(strUnitDataFile, "created", unitData.error());
    Output out(unitData);
    const bool cleaned = CleanLines(answer, out);
    const bool closed = out.close() || FileFailed(strUnitDataFile, "written", unitData.error());
    if (!closed || !cleaned) {
        folder.remove(strUnitDataFile);
        return false;
    }
    answer.close();
    return !folder.remove(strDownloadFile);
}

bool IsErrorAnswer(const std::string& firstLine)
{
    return (firstLine.size() >= 2 && firstLine.find('<') != std::string::npos) ||
        firstLine.find("Error") != std::string::npos || firstLine.find("Serial") != std::string::npos;
}

bool ForEachAnswerLine(const std::function<bool(std::string_view)>& onLine)
{
    const platform::WorkingFolder folder = OpenWorkingFolder();
    platform::WorkingFile file = folder ? folder.openForReading(strUnitDataFile) : platform::WorkingFile();
    if (!file)
        return false;
    LineReader lines(file);
    std::string_view line;
    for (;;) {
        switch (lines.next(line)) {
        case LineReader::Next::Line:
            if (!onLine(line))
                return true;
            break;
        case LineReader::Next::End: return true;
        case LineReader::Next::TooLong: onLine(line); return false;
        case LineReader::Next::Failed: return false;
        }
    }
}

std::string FirstAnswerLine()
{
    std::string first;
    ForEachAnswerLine([&first](std::string_view line) {
        first = line;
        return false;
    });
    return first;
}

std::string ServerMessageText()
{
    const ServerMessage message = ReadServerMessage();
    const std::size_t shown = std::min(message.lines.size(), kShownMessageLines);
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) {
        text += "\r\n";
        text += ShownLine(message.lines[i]);
        text += "\r\n";
    }
    if (message.more || shown < message.lines.size()) {
        text += "\r\n";
        text += kLeftOut;
        text += "\r\n";
    }
    return text;
}

std::string WholeServerMessageText()
{
    const ServerMessage message = ReadServerMessage();
    std::string text;
    for (std::size_t i = 0; i < message.lines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += message.lines[i];
    }
    if (message.more || message.cut) {
        text += "\r\n";
        text += kLeftOut;
    }
    return text;
}

bool ConvertToUnitData()
{
    const platform::WorkingFolder folder = OpenWorkingFolder();
    if (!folder)
        return false;
    bool written = false;
    if (CopyToDownloadFile(folder)) {
        platform::WorkingFile text = folder.openForReading(strDownloadFile);
        // The records go to a file made anew, never through a link put in the old one's place.
        const bool removed = !folder.remove(strUnitDataFile);
        platform::WorkingFile records = text && removed ? folder.create(strUnitDataFile) : platform::WorkingFile();
        if (!text) {
            FileFailed(strDownloadFile, "read", text.error());
        } else if (records) {
            Output out(records);
            const bool converted = ConvertLines(text, out);
            const bool closed = out.close() || FileFailed(strUnitDataFile, "written", records.error());
            written = closed && converted;
        } else if (removed) {
            FileFailed(strUnitDataFile, "created", records.error());
        }
    }
    folder.remove(strDownloadFile);
    if (!written) {
        folder.remove(strUnitDataFile);
        return false;
    }
    return true;
}

} // namespace updater