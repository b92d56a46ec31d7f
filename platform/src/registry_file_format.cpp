// Writing the settings file, and the lookups the store makes in it.

#include "registry_file.h"
#include "registry_text.h"

#include "platform/settings_store.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace platform {
namespace {

// Folds one Windows-1252 byte to lower case: ASCII, the Latin-1 letters and the four pairs
// the code page adds in 0x80-0x9F.
unsigned char foldCase(unsigned char c)
{
    // 0xD7 is the multiplication sign, standing amid the capitals; adding 0x20 would make it
    // compare equal to the division sign, 0xF7.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        return static_cast<unsigned char>(c + 0x20);
    }
    switch (c) {
    case 0x8A: return 0x9A; // S caron
    case 0x8C: return 0x9C; // OE
    case 0x8E: return 0x9E; // Z caron
    case 0x9F: return 0xFF; // Y diaeresis
    default: return c;
    }
}

// Converts first and escapes after. That order holds for UTF-8 too, since the bytes of a
// multi-byte character are all 0x80 or above and cannot pass for a quote or backslash. The text
// C:\a comes out as "C:\\a", which readQuoted turns back.
void appendQuoted(std::string& out, std::string_view ansi, bool utf8)
{
    out += '"';
    for (const char c : ansiToFileText(ansi, utf8)) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

// A REG_SZ is written as a quoted text when that text reads back as the same bytes: one
// terminating NUL, none before it, no line break, and only characters the code page maps.
bool writableAsText(const RegistryFileValue& value, bool utf8)
{
    const std::string_view data = value.data;
    // The empty test must come before back(), which needs at least one byte. Data without its
    // final NUL goes to the hex form, where the missing byte stays missing.
    if (value.type != kRegSz || data.empty() || data.back() != '\0') {
        return false;
    }
    const std::string_view text = data.substr(0, data.size() - 1);
    // The length 3 is given because a view made from the bare literal would end at its leading
    // NUL. The round trip matters only for UTF-8, as a Windows-1252 file takes the bytes
    // unchanged.
    return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos &&
        (!utf8 || roundTripsThroughFile(text));
}

void appendHexBytes(std::string& out, std::string_view data)
{
    // Long data wraps like regedit's: a trailing backslash, the rest indented on the next line.
    std::size_t lineStart = out.rfind('\n') + 1;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i > 0) {
            out += ',';
            // Tested only when another byte follows, so the data never ends in a comma or a wrap.
            // A continuation starts at 2 characters and gains 3 with each byte, so it wraps after
            // 25 bytes: 2 + 75 = 77.
            if (out.size() - lineStart > 76) {
                out += "\\\n  ";
                // Points at the two spaces just added, so that the indentation counts towards the
                // line's length.
                lineStart = out.size() - 2;
            }
        }
        char hex[3];
        // Without the cast a byte such as 0xE9 could widen as a negative number and print as
        // ffffffe9, cut to "ff" by the buffer.
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(data[i]));
        out += hex;
    }
}

// Tries the readable forms first and falls back to hex, which can hold any type and length: a
// DWORD that is not exactly 4 bytes long is written as hex with its type number. The comment goes
// after the last data line, the one place where a wrapped value may carry it.
void appendValue(std::string& out, const RegistryFileValue& value, bool utf8)
{
    if (value.name.empty()) {
        out += '@';
    } else {
        appendQuoted(out, value.name, utf8);
    }
    out += '=';
    if (writableAsText(value, utf8)) {
        // The terminating NUL is left out here; readData adds it again.
        appendQuoted(out, std::string_view(value.data).substr(0, value.data.size() - 1), utf8);
    } else if (value.type == kRegDword && value.data.size() == 4) {
        // The data is little-endian: the bytes 2a 00 00 00 are written as dword:0000002a. Going
        // through unsigned char keeps a high byte from spreading its sign over the others.
        const auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(value.data[i])}; };
        char dword[16];
        std::snprintf(dword, sizeof dword, "%08x", byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
        out += "dword:";
        out += dword;
    } else {
        if (value.type == kRegBinary) {
            out += "hex:";
        } else {
            char type[24];
            std::snprintf(type, sizeof type, "hex(%x):", static_cast<unsigned>(value.type));
            out += type;
        }
        appendHexBytes(out, value.data);
    }
    if (!value.comment.empty()) {
        out += ' ';
        out += value.comment;
    }
    out += '\n';
}

} // namespace

std::string formatRegistryFile(const RegistryFile& file)
{
    // A UTF-8 file says so twice: an editor may drop the byte-order mark.
    std::string out = file.utf8 ? "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n" : "REGEDIT4\n";
    // These have to precede the first header, or the next reading would file them under a key.
    for (const std::string& line : file.keptLines) {
        out += line;
        out += '\n';
    }
    for (const RegistryFileKey& key : file.keys) {
        // The parser drops blank lines, so this separator does not pile up over repeated rewrites.
        // The header is written even for a key with no values, which is how an empty key persists.
        out += "\n[";
        out += registryRootName(key.root);
        if (!key.path.empty()) {
            out += '\\';
            out += ansiToFileText(key.path, file.utf8);
        }
        out += ']';
        if (!key.comment.empty()) {
            out += ' ';
            out += key.comment;
        }
        out += '\n';
        for (const RegistryFileValue& value : key.values) {
            appendValue(out, value, file.utf8);
        }
        for (const std::string& line : key.keptLines) {
            out += line;
            out += '\n';
        }
    }
    return out;
}

// Shares foldCase with sameRegistryName, and must go on doing so: the parser merges sections by
// this folded form, while lookups compare with the other.
std::string foldedRegistryName(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded) {
        c = static_cast<char>(foldCase(static_cast<unsigned char>(c)));
    }
    return folded;
}

bool sameRegistryName(std::string_view a, std::string_view b)
{
    // Given both ends, std::equal also compares lengths, so "Run" does not match "Runs".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return foldCase(static_cast<unsigned char>(x)) == foldCase(static_cast<unsigned char>(y));
    });
}

bool isStorableRegistryName(std::string_view name)
{
    // Quotes and backslashes need no test in a value name, because appendQuoted escapes them.
    return name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos && roundTripsThroughFile(name);
}

bool registryKeyExists(const RegistryFile& file, std::uint32_t root, std::string_view path)
{
    // A predefined root exists even in an empty file.
    if (path.empty() && !registryRootName(root).empty()) {
        return true;
    }
    return std::any_of(file.keys.begin(), file.keys.end(), [&](const RegistryFileKey& key) {
        if (key.root != root || key.path.size() < path.size()) {
            return false;
        }
        // Looking for "Software", the key "Software\App" has a backslash at index 8 and counts,
        // while "Software2" does not. The size test above keeps the index in range.
        const bool below = key.path.size() > path.size() && key.path[path.size()] == '\\';
        return (key.path.size() == path.size() || below) &&
            sameRegistryName(std::string_view(key.path).substr(0, path.size()), path);
    });
}

// The pointer leads into file.keys, so adding or removing a key may invalidate it.
const RegistryFileKey* findRegistryKey(const RegistryFile& file, std::uint32_t root, std::string_view path)
{
    for (const RegistryFileKey& key : file.keys) {
        if (key.root == root && sameRegistryName(key.path, path)) {
            return &key;
        }
    }
    return nullptr;
}

RegistryFileKey* findRegistryKey(RegistryFile& file, std::uint32_t root, std::string_view path)
{
    // Casting const away is sound because the caller's file is not const.
    return const_cast<RegistryFileKey*>(findRegistryKey(std::as_const(file), root, path));
}

const RegistryFileValue* findRegistryValue(const RegistryFileKey& key, std::string_view name)
{
    for (const RegistryFileValue& value : key.values) {
        if (sameRegistryName(value.name, name)) {
            return &value;
        }
    }
    return nullptr;
}

RegistryFileValue* findRegistryValue(RegistryFileKey& key, std::string_view name)
{
    return const_cast<RegistryFileValue*>(findRegistryValue(std::as_const(key), name));
}

} // namespace platform
