// Reading the settings file. A person may have edited it, or it may be damaged: every line is
// taken on its own, and a line that does not read is kept, never guessed at.

#include "registry_file.h"
#include "registry_text.h"

#include "platform/settings_store.h"

#include <optional>
#include <unordered_map>
#include <utility>

namespace platform {
namespace {

struct RootName {
    std::uint32_t root;
    std::string_view name;
};

constexpr RootName kRoots[] = {
    {kHkeyClassesRoot, "HKEY_CLASSES_ROOT"},     {kHkeyCurrentUser, "HKEY_CURRENT_USER"},
    {kHkeyLocalMachine, "HKEY_LOCAL_MACHINE"},   {kHkeyUsers, "HKEY_USERS"},
    {kHkeyCurrentConfig, "HKEY_CURRENT_CONFIG"},
};

constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kVersion4 = "REGEDIT4";
constexpr std::string_view kVersion5 = "Windows Registry Editor Version 5.00";

std::string_view trimLeft(std::string_view s)
{
    const std::size_t start = s.find_first_not_of(kBlanks);
    return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

std::string_view trim(std::string_view s)
{
    s = trimLeft(s);
    return s.substr(0, s.find_last_not_of(kBlanks) + 1);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && sameRegistryName(s.substr(0, prefix.size()), prefix);
}

// One to eight hex digits, nothing else.
std::optional<std::uint32_t> readHexNumber(std::string_view digits)
{
    if (digits.empty() || digits.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (const char c : digits) {
        if (!isHexDigit(c)) {
            return std::nullopt;
        }
        number = number << 4 | static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return number;
}

// A quoted text at the start of s, with \\ and \" unescaped; s is left after its closing
// quote. Any other backslash stands for itself, as a person who typed one meant.
std::optional<std::string> readQuoted(std::string_view& s)
{
    if (s.empty() || s[0] != '"') {
        return std::nullopt;
    }
    std::string text;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '"') {
            s.remove_prefix(i + 1);
            return text;
        }
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            ++i;
        }
        text += s[i];
    }
    return std::nullopt;
}

// "01,ff,0a"; spaces around a byte and one trailing comma (a wrapped line's) are allowed.
std::optional<std::string> readHexBytes(std::string_view list)
{
    list = trim(list);
    if (!list.empty() && list.back() == ',') {
        list.remove_suffix(1);
    }
    std::string bytes;
    while (!trim(list).empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view token = trim(list.substr(0, comma));
        if (token.size() > 2) {
            return std::nullopt;
        }
        const auto byte = readHexNumber(token);
        if (!byte) {
            return std::nullopt;
        }
        bytes += static_cast<char>(*byte);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (comma != std::string_view::npos && trim(list).empty()) {
            return std::nullopt; // ",," or a comma that ends nothing
        }
    }
    return bytes;
}

// What may follow a value's data: nothing, or a comment, which is kept.
bool readComment(std::string_view rest, std::string& comment)
{
    rest = trim(rest);
    if (!rest.empty() && rest[0] != ';') {
        return false;
    }
    comment = rest;
    return true;
}

// The data part of a value line: what follows "name"=.
std::optional<RegistryFileValue> readData(std::string_view data, bool utf8)
{
    RegistryFileValue value;
    if (!data.empty() && data[0] == '"') {
        const auto text = readQuoted(data);
        auto ansi = text ? fileTextToAnsi(*text, utf8) : std::nullopt;
        if (!ansi || !readComment(data, value.comment)) {
            return std::nullopt;
        }
        value.type = kRegSz;
        value.data = std::move(*ansi);
        value.data += '\0';
        return value;
    }
    // No other form holds a ';'.
    if (const std::size_t semicolon = data.find(';'); semicolon != std::string_view::npos) {
        readComment(data.substr(semicolon), value.comment);
        data = data.substr(0, semicolon);
    }
    if (startsWithNoCase(data, "dword:")) {
        const auto number = readHexNumber(trim(data.substr(6)));
        if (!number) {
            return std::nullopt;
        }
        value.type = kRegDword;
        for (int shift = 0; shift < 32; shift += 8) {
            value.data += static_cast<char>(*number >> shift & 0xFF);
        }
        return value;
    }
    std::optional<std::string> bytes;
    if (startsWithNoCase(data, "hex:")) {
        value.type = kRegBinary;
        bytes = readHexBytes(data.substr(4));
    } else if (startsWithNoCase(data, "hex(")) {
        const std::size_t close = data.find(')');
        const auto type = close == std::string_view::npos ? std::nullopt : readHexNumber(data.substr(4, close - 4));
        if (!type || close + 1 >= data.size() || data[close + 1] != ':') {
            return std::nullopt;
        }
        value.type = *type;
        bytes = readHexBytes(data.substr(close + 2));
    }
    if (!bytes) {
        return std::nullopt;
    }
    value.data = std::move(*bytes);
    return value;
}

// The name of a value line, and in rest what follows its '='.
std::optional<std::string> readValueName(std::string_view line, std::string_view& rest)
{
    std::optional<std::string> name;
    rest = line;
    if (!rest.empty() && rest[0] == '@') {
        rest.remove_prefix(1);
        name.emplace();
    } else {
        name = readQuoted(rest);
    }
    rest = trimLeft(rest);
    if (!name || rest.empty() || rest[0] != '=') {
        return std::nullopt;
    }
    rest = trimLeft(rest.substr(1));
    return name;
}

bool hasLineBreakOrNul(std::string_view line)
{
    return line.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos;
}

std::optional<RegistryFileValue> readValueLine(std::string_view line, bool utf8)
{
    std::string_view rest;
    const auto name = readValueName(line, rest);
    auto ansiName = name && !hasLineBreakOrNul(line) ? fileTextToAnsi(*name, utf8) : std::nullopt;
    if (!ansiName) {
        return std::nullopt;
    }
    auto value = readData(rest, utf8);
    if (value) {
        value->name = std::move(*ansiName);
    }
    return value;
}

// Only hex data wraps onto further lines; a comment ends it.
bool isWrappingHexLine(std::string_view line)
{
    std::string_view rest;
    return readValueName(line, rest) && startsWithNoCase(rest, "hex") && rest.find(';') == std::string_view::npos &&
        rest.back() == '\\';
}

bool looksLikeHexContinuation(std::string_view line)
{
    line = trim(line.substr(0, line.find(';'))); // the last line may carry the value's comment
    if (line.empty()) {
        return false;
    }
    if (line.back() == '\\') {
        line.remove_suffix(1);
    }
    return line.find_first_not_of("0123456789abcdefABCDEF, \t") == std::string_view::npos;
}

struct Header {
    std::uint32_t root = 0;
    std::string path;
    std::string comment;
};

std::optional<Header> readHeader(std::string_view line, bool utf8)
{
    Header header;
    if (line.back() != ']') {
        // A comment may follow: the first ']' that only blanks and a ';' follow ends the header.
        for (std::size_t close = line.find(']'); close != std::string_view::npos; close = line.find(']', close + 1)) {
            const std::string_view rest = trimLeft(line.substr(close + 1));
            if (!rest.empty() && rest[0] == ';') {
                header.comment = rest;
                line = line.substr(0, close + 1);
                break;
            }
        }
    }
    if (line.size() < 2 || line.back() != ']' || hasLineBreakOrNul(line)) {
        return std::nullopt;
    }
    const std::string_view inside = line.substr(1, line.size() - 2);
    const std::size_t slash = inside.find('\\');
    const std::string_view rootName = inside.substr(0, slash);
    for (const RootName& root : kRoots) {
        if (sameRegistryName(rootName, root.name)) {
            header.root = root.root;
        }
    }
    if (header.root == 0) {
        return std::nullopt;
    }
    if (slash != std::string_view::npos) {
        const std::string_view path = inside.substr(slash + 1);
        if (path.empty() || path.front() == '\\' || path.back() == '\\' ||
            path.find("\\\\") != std::string_view::npos) {
            return std::nullopt;
        }
        auto ansi = fileTextToAnsi(path, utf8);
        if (!ansi) {
            return std::nullopt;
        }
        header.path = std::move(*ansi);
    }
    return header;
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (line.ends_with('\r')) {
            line.remove_suffix(1); // all of them: a kept line must not end in one when written back
        }
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// Keys and values are found again through indexes of their folded names, so that a large file
// reads in a time that grows with its length, not with its square.
class Parser {
public:
    explicit Parser(bool utf8) { file_.utf8 = utf8; }

    void header(std::string_view raw, std::string_view line)
    {
        const auto header = readHeader(line, file_.utf8);
        if (!header) {
            // Whatever follows belongs to a key we cannot name: keep it, never misfile it.
            current_ = kNone;
            keep(raw);
            return;
        }
        const auto [found, added] = keyIndex_.try_emplace(
            std::to_string(header->root) + '\\' + foldedRegistryName(header->path), file_.keys.size());
        if (added) {
            RegistryFileKey& key = file_.keys.emplace_back();
            key.root = header->root;
            key.path = header->path;
            valueIndexes_.emplace_back();
        }
        current_ = found->second;
        // One header is written for a key: a second one's comment stays, as a line of its own.
        RegistryFileKey& key = file_.keys[current_];
        if (key.comment.empty()) {
            key.comment = header->comment;
        } else if (!header->comment.empty()) {
            key.keptLines.push_back(header->comment);
        }
    }

    void value(RegistryFileValue value)
    {
        RegistryFileKey& key = file_.keys[current_];
        const auto [found, added] =
            valueIndexes_[current_].try_emplace(foldedRegistryName(value.name), key.values.size());
        if (added) {
            key.values.push_back(std::move(value));
            return;
        }
        RegistryFileValue& existing = key.values[found->second];
        existing.type = value.type; // the last line wins, as on import
        existing.data = std::move(value.data);
        existing.comment = std::move(value.comment);
    }

    void keep(std::string_view raw)
    {
        (inSection() ? file_.keys[current_].keptLines : file_.keptLines).emplace_back(raw);
    }

    bool inSection() const { return current_ != kNone; }
    bool utf8() const { return file_.utf8; }
    RegistryFile take() { return std::move(file_); }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    RegistryFile file_;
    std::size_t current_ = kNone; // the key of the section being read, by its place in file_.keys
    std::unordered_map<std::string, std::size_t> keyIndex_;
    std::vector<std::unordered_map<std::string, std::size_t>> valueIndexes_;
};

// The first line that is not blank.
std::string_view firstLine(const std::vector<std::string_view>& lines)
{
    for (const std::string_view line : lines) {
        if (!trim(line).empty()) {
            return trim(line);
        }
    }
    return {};
}

} // namespace

std::string_view registryRootName(std::uint32_t root)
{
    for (const RootName& known : kRoots) {
        if (known.root == root) {
            return known.name;
        }
    }
    return {};
}

RegistryFile parseRegistryFile(std::string_view text)
{
    const bool marked = text.starts_with(kByteOrderMark);
    if (marked) {
        text.remove_prefix(kByteOrderMark.size());
    }
    const std::vector<std::string_view> lines = splitLines(text);
    Parser parser((marked || firstLine(lines) == kVersion5) && isValidUtf8(text));
    bool first = true;
    for (std::size_t i = 0; i < lines.size();) {
        const std::string_view line = trim(lines[i]);
        if (line.empty()) {
            ++i;
            continue;
        }
        if (std::exchange(first, false) && (line == kVersion4 || line == kVersion5)) {
            ++i;
            continue;
        }
        if (line[0] == '[') {
            parser.header(lines[i], line);
            ++i;
            continue;
        }
        if (line[0] != '"' && line[0] != '@') {
            parser.keep(lines[i]); // a comment, or not a line of this format
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        std::string joined(line);
        if (isWrappingHexLine(line)) {
            joined.pop_back();
            while (end < lines.size() && looksLikeHexContinuation(trim(lines[end]))) {
                const std::string_view next = trim(lines[end++]);
                joined += next;
                if (next.find(';') != std::string_view::npos || next.back() != '\\') {
                    break;
                }
                joined.pop_back();
            }
        }
        const auto value = parser.inSection() ? readValueLine(joined, parser.utf8()) : std::nullopt;
        if (value) {
            parser.value(*value);
        } else {
            for (std::size_t k = i; k < end; ++k) {
                parser.keep(lines[k]);
            }
        }
        i = end;
    }
    return parser.take();
}

} // namespace platform
