// Reading the settings file. A person may have edited it, or it may be damaged: every line is
// taken on its own, and a line that does not read is kept, never guessed at.

#include "registry_file.h"
#include "registry_text.h"

#include "platform/settings_store.h"

#include <optional>
#include <utility>

namespace platform {
namespace {

struct RootName {
    std::uint32_t root;
    std::string_view name;
};

constexpr RootName kRoots[] = {
    {kHkeyClassesRoot, "HKEY_CLASSES_ROOT"},   {kHkeyCurrentUser, "HKEY_CURRENT_USER"},
    {kHkeyLocalMachine, "HKEY_LOCAL_MACHINE"}, {kHkeyUsers, "HKEY_USERS"},
    {kHkeyCurrentConfig, "HKEY_CURRENT_CONFIG"},
};

constexpr std::string_view kBlanks = " \t\r";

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

// The data part of a value line: what follows "name"=.
std::optional<RegistryFileValue> readData(std::string_view data)
{
    RegistryFileValue value;
    if (!data.empty() && data[0] == '"') {
        const auto text = readQuoted(data);
        if (!text || !trim(data).empty()) {
            return std::nullopt;
        }
        value.type = kRegSz;
        value.data = fileTextToAnsi(*text);
        value.data += '\0';
        return value;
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

std::optional<RegistryFileValue> readValueLine(std::string_view line)
{
    std::string_view rest;
    const auto name = readValueName(line, rest);
    if (!name || hasLineBreakOrNul(line)) {
        return std::nullopt;
    }
    auto value = readData(rest);
    if (value) {
        value->name = fileTextToAnsi(*name);
    }
    return value;
}

// Only hex data wraps onto further lines.
bool isWrappingHexLine(std::string_view line)
{
    std::string_view rest;
    return !line.empty() && line.back() == '\\' && readValueName(line, rest) && startsWithNoCase(rest, "hex");
}

bool looksLikeHexContinuation(std::string_view line)
{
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
};

std::optional<Header> readHeader(std::string_view line)
{
    if (line.size() < 2 || line.back() != ']' || hasLineBreakOrNul(line)) {
        return std::nullopt;
    }
    const std::string_view inside = line.substr(1, line.size() - 2);
    const std::size_t slash = inside.find('\\');
    const std::string_view rootName = inside.substr(0, slash);
    Header header;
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
        if (path.empty() || path.front() == '\\' || path.back() == '\\'
            || path.find("\\\\") != std::string_view::npos) {
            return std::nullopt;
        }
        header.path = fileTextToAnsi(path);
    }
    return header;
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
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

class Parser {
public:
    void header(std::string_view raw, std::string_view line)
    {
        const auto header = readHeader(line);
        if (!header) {
            // Whatever follows belongs to a key we cannot name: keep it, never misfile it.
            current_ = nullptr;
            keep(raw);
            return;
        }
        current_ = findRegistryKey(file_, header->root, header->path);
        if (current_ == nullptr) {
            current_ = &file_.keys.emplace_back();
            current_->root = header->root;
            current_->path = header->path;
        }
    }

    void value(RegistryFileValue value)
    {
        if (RegistryFileValue* existing = findRegistryValue(*current_, value.name)) {
            existing->type = value.type; // the last line wins, as on import
            existing->data = std::move(value.data);
        } else {
            current_->values.push_back(std::move(value));
        }
    }

    void keep(std::string_view raw)
    {
        (current_ ? current_->keptLines : file_.keptLines).emplace_back(raw);
    }

    bool inSection() const { return current_ != nullptr; }
    RegistryFile take() { return std::move(file_); }

private:
    RegistryFile file_;
    // Points into file_.keys. Only header() adds keys, and it points current_ at the new one,
    // so a reallocation never leaves it dangling.
    RegistryFileKey* current_ = nullptr;
};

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
    const std::vector<std::string_view> lines = splitLines(text);
    Parser parser;
    bool first = true;
    for (std::size_t i = 0; i < lines.size();) {
        const std::string_view line = trim(lines[i]);
        if (line.empty()) {
            ++i;
            continue;
        }
        if (std::exchange(first, false)
            && (line == "REGEDIT4" || line == "Windows Registry Editor Version 5.00")) {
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
            while (!joined.empty() && joined.back() == '\\') {
                joined.pop_back();
                if (end == lines.size() || !looksLikeHexContinuation(trim(lines[end]))) {
                    break;
                }
                joined += trim(lines[end++]);
            }
        }
        const auto value = parser.inSection() ? readValueLine(joined) : std::nullopt;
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
