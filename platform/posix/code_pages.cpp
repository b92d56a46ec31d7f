#include "platform/code_pages.h"

#include <cerrno>
#include <cstddef>
#include <iconv.h>
#include <optional>
#include <span>

namespace platform {
namespace {

constexpr char kReplacement = '?';

using Names = std::span<const char* const>;

// A character the converter refuses but the page has: its output and the input it takes.
struct Mapped {
    std::string output;
    std::size_t taken = 0;
};
using Fallback = std::optional<Mapped> (*)(std::string_view input);

std::optional<Mapped> noFallback(std::string_view)
{
    return std::nullopt;
}

// Five bytes have no character in the published Windows-1252 table, which iconv follows; the
// system's own table maps them to the C1 controls of the same number, and back. Serial
// numbers use them, so they must survive the way into text and back.
bool isC1OfWindows1252(unsigned char byte)
{
    return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

std::optional<Mapped> c1FromWindows1252(std::string_view input)
{
    const auto byte = static_cast<unsigned char>(input[0]);
    if (!isC1OfWindows1252(byte)) {
        return std::nullopt;
    }
    return Mapped{{'\xC2', static_cast<char>(byte)}, 1};
}

std::optional<Mapped> c1ToWindows1252(std::string_view input)
{
    if (input.size() < 2 || static_cast<unsigned char>(input[0]) != 0xC2 ||
        !isC1OfWindows1252(static_cast<unsigned char>(input[1]))) {
        return std::nullopt;
    }
    return Mapped{{input[1]}, 2};
}

class Converter {
public:
    Converter(Names targets, Names sources)
    {
        // glibc knows Windows-1252 under more than one name; older ones lack the long form.
        for (const char* target : targets) {
            for (const char* source : sources) {
                handle_ = ::iconv_open(target, source);
                if (handle_ != invalid()) {
                    return;
                }
            }
        }
    }
    ~Converter()
    {
        if (handle_ != invalid()) {
            ::iconv_close(handle_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return handle_ != invalid(); }
    iconv_t get() const { return handle_; }

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t handle_ = reinterpret_cast<iconv_t>(-1);
};

// How many bytes one bad or unmappable character takes at the start of the text: its lead
// byte and the continuation bytes that belong to it, so that it becomes exactly one
// replacement, even when it is cut off or malformed.
std::size_t utf8SequenceLength(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t expected = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    std::size_t length = 1;
    while (length < expected && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        ++length;
    }
    return length;
}

// Without the converter every byte outside ASCII is unmappable but what the fallback maps.
std::string asciiOnly(std::string_view input, bool inputIsUtf8, Fallback fallback)
{
    std::string out;
    while (!input.empty()) {
        if (const auto mapped = fallback(input)) {
            out += mapped->output;
            input.remove_prefix(mapped->taken);
            continue;
        }
        const auto byte = static_cast<unsigned char>(input[0]);
        const std::size_t skip = inputIsUtf8 ? utf8SequenceLength(input) : 1;
        out.push_back(byte < 0x80 ? static_cast<char>(byte) : kReplacement);
        input.remove_prefix(skip);
    }
    return out;
}

std::string convert(Names targets, Names sources, std::string_view input, bool inputIsUtf8,
                    Fallback fallback = noFallback)
{
    const Converter converter(targets, sources);
    if (!converter.valid()) {
        return asciiOnly(input, inputIsUtf8, fallback);
    }

    std::string out(input.size() * 2 + 8, '\0');
    std::size_t used = 0;
    // iconv's interface takes a non-const input pointer although it never writes through it.
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    for (;;) {
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        const std::size_t rc = inLeft == 0 ? ::iconv(converter.get(), nullptr, nullptr, &outPtr, &outLeft)
                                           : ::iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (rc != static_cast<std::size_t>(-1)) {
            if (inLeft == 0) {
                break; // everything converted and the converter's state flushed
            }
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ: no mapping or not valid input; EINVAL: cut off at the end. Either way one
        // character becomes its fallback or one replacement, and the conversion goes on after it.
        const auto mapped = fallback({in, inLeft});
        const std::string replacement = mapped ? mapped->output : std::string(1, kReplacement);
        const std::size_t skip = mapped ? mapped->taken : inputIsUtf8 ? utf8SequenceLength({in, inLeft}) : 1;
        if (out.size() - used < replacement.size()) {
            out.resize(out.size() * 2 + replacement.size());
        }
        out.replace(used, replacement.size(), replacement);
        used += replacement.size();
        in += skip;
        inLeft -= skip;
        ::iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
}

constexpr const char* kWindows1252[] = {"WINDOWS-1252", "CP1252"};
constexpr const char* kCp949[] = {"CP949", "UHC"};
constexpr const char* kUtf8[] = {"UTF-8"};

} // namespace

std::string windows1252ToUtf8(std::string_view bytes)
{
    return convert(kUtf8, kWindows1252, bytes, false, c1FromWindows1252);
}

std::string utf8ToWindows1252(std::string_view text)
{
    return convert(kWindows1252, kUtf8, text, true, c1ToWindows1252);
}

std::string cp949ToUtf8(std::string_view bytes)
{
    return convert(kUtf8, kCp949, bytes, false);
}

std::string utf8ToCp949(std::string_view text)
{
    return convert(kCp949, kUtf8, text, true);
}

} // namespace platform
