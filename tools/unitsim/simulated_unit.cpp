/*
 * Plays one unit in memory: control answers requests, write collects code bytes into an image, and
 * the configured faults alter either on the way. Request 12 announces a length, request 13 empties
 * the image, and the write that fills it to that length runs the programmed handler. One mutex
 * guards this state; the unplug and programmed handlers are copied under it and called after it is
 * released, so they may call the unit again. Once unplugged, control and write refuse until
 * plugIn. The serial helpers turn a typed number into the four bytes that request 3 answers.
 */
#include "simulated_unit.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <utility>

namespace unitsim {

namespace {

constexpr std::uint8_t kHostToDevice = 0x40;
constexpr std::uint8_t kDeviceToHost = 0xC0;
constexpr std::uint16_t kEraseIndex = 0x12;

std::uint16_t word(std::span<const std::uint8_t> record, std::size_t offset)
{
    return static_cast<std::uint16_t>(record[offset] | (record[offset + 1] << 8));
}

// The result must fit one serial byte: "05" gives 5, "300" gives nothing. Empty text, signs and
// numbers too large for the type give nothing as well.
std::optional<unsigned> decimal(std::string_view digits)
{
    unsigned value = 0;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || value > 255)
        return std::nullopt;
    return value;
}

// The characters of the ANSI code page's row 0x80 to 0x9F; the rest of the page above ASCII is
// Latin-1. The five that the published table leaves out are the C1 controls of their number,
// as in the system's own table.
constexpr char32_t kRow80[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// A place in the table plus 0x80 is the byte: U+20AC stands first and gives 0x80, U+0178 stands
// last and gives 0x9F. U+0085 is in neither the ranges nor the table and gives nothing.
std::optional<std::uint8_t> ansiByteOf(char32_t code)
{
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF))
        return static_cast<std::uint8_t>(code);
    for (std::size_t i = 0; i < std::size(kRow80); ++i)
        if (kRow80[i] == code)
            return static_cast<std::uint8_t>(0x80 + i);
    return std::nullopt;
}

// The one character that ends `text` as a whole UTF-8 sequence of two to four bytes, and its
// length; nothing when the text does not end so.
std::optional<std::pair<char32_t, std::size_t>> lastUtf8Character(std::string_view text)
{
    // Counts the continuation bytes (10xxxxxx) back from the end. None, more than three, or no
    // byte left before them to lead means no whole character.
    std::size_t length = 0;
    while (length < text.size() && length < 4 &&
           (static_cast<unsigned char>(text[text.size() - 1 - length]) & 0xC0) == 0x80)
        ++length;
    if (length == 0 || length == text.size() || length > 3)
        return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[text.size() - 1 - length]);
    ++length;
    const std::size_t expected = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (expected != length)
        return std::nullopt;
    // The mask keeps the lead byte's own bits: 0x1F, 0x0F or 0x07 for two, three or four bytes.
    // For C2 81 this gives 2, and 2 << 6 | 1 is 0x81.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = text.size() - length + 1; i < text.size(); ++i)
        code = code << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
    // Indexed by length: a smaller code was spelt with more bytes than it needs and is refused, as
    // are surrogates and codes above U+10FFFF.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
        return std::nullopt;
    return std::pair{code, length};
}

} // namespace

std::optional<SerialBytes> parseSerial(std::string_view text)
{
    // Tested first, so eight hexadecimal digits are never taken as the printed form. The number's
    // lowest byte goes first: 0c410517 becomes {0x17, 0x05, 0x41, 0x0C}, the same bytes as
    // "12A0523" gives below.
    if (text.size() == 8 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
        std::uint32_t value = 0;
        std::from_chars(text.data(), text.data() + 8, value, 16);
        return SerialBytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    }
    // Printed form: decimal, one character, then two two-digit decimals ("12" "A" "05" "23").
    if (text.size() < 6)
        return std::nullopt;
    const auto d3 = decimal(text.substr(text.size() - 4, 2));
    const auto d4 = decimal(text.substr(text.size() - 2, 2));
    std::string_view head = text.substr(0, text.size() - 4);
    std::uint8_t c2 = static_cast<std::uint8_t>(head.back());
    std::size_t characterLength = 1;
    // A byte that does not end a UTF-8 character stands for itself, as set above. A whole
    // character outside the code page refuses the serial number instead of falling back to its
    // last byte.
    if (const auto character = lastUtf8Character(head)) {
        const auto byte = ansiByteOf(character->first);
        if (!byte)
            return std::nullopt;
        c2 = *byte;
        characterLength = character->second;
    }
    const auto d1 = decimal(head.substr(0, head.size() - characterLength));
    if (!d1 || !d3 || !d4)
        return std::nullopt;
    return SerialBytes{static_cast<std::uint8_t>(*d4), static_cast<std::uint8_t>(*d3), c2,
                       static_cast<std::uint8_t>(*d1)};
}

std::string hexSerial(const SerialBytes& serial)
{
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", serial[3], serial[2], serial[1], serial[0]);
    return text;
}

SimulatedUnit::SimulatedUnit(SerialBytes serial, Faults faults) : serial_(serial), faults_(faults)
{
}

// control and write call this with mutex_ held, so the logger runs inside the unit's lock there.
// With an empty logger, as setLogger({}) leaves it, the line is dropped.
void SimulatedUnit::log(const std::string& line) const
{
    if (logger_)
        logger_(line);
}

ControlReply SimulatedUnit::control(std::span<const std::uint8_t> record)
{
    ControlReply reply;
    bool unplugNow = false;
    std::function<void()> onUnplug;
    {
        std::lock_guard lock(mutex_);
        if (unplugged_ || record.size() != kRecordSize) {
            log("C malformed or unplugged -> stall");
            return reply;
        }
        const std::uint8_t type = record[0];
        const int request = record[1];
        const std::uint16_t value = word(record, 2);
        const std::uint16_t index = word(record, 4);
        const std::uint16_t length = word(record, 6);

        // A reply is cut to the length the host asked for: the eight status bytes with length 2
        // give two bytes. A shorter reply is not padded.
        auto answer = [&](std::span<const std::uint8_t> bytes) {
            reply.ok = true;
            const std::size_t n = std::min<std::size_t>(bytes.size(), length);
            reply.data.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        };

        // A fault replaces the normal handling, so a request 11 that fails here erases nothing,
        // and a request 12 answered empty stores no length. If both faults name one request,
        // failing wins.
        if (faults_.failRequest && *faults_.failRequest == request) {
            reply.ok = false;
        } else if (faults_.emptyReply && *faults_.emptyReply == request) {
            answer({});
        } else if (type == kDeviceToHost) {
            switch (request) {
            case 0: answer(kRequest0Reply); break;
            case 1: answer(kRequest1Reply); break;
            case 2: answer(std::array<std::uint8_t, 2>{0, 0}); break;
            case 3: answer(serial_); break;
            case 10: {
                std::array<std::uint8_t, 8> status{};
                status.fill(erased_ ? 1 : 0);
                answer(status);
                break;
            }
            default: break;
            }
        } else if (type == kHostToDevice && length == 0) {
            switch (request) {
            case 11:
                if (index == kEraseIndex) {
                    erased_ = true;
                    image_.clear();
                    reply.ok = true;
                }
                break;
            case 12:
                // The length is split over two fields: 70000 arrives as value 4464 and index 1,
                // and 1 << 16 | 4464 restores it.
                announcedLength_ = static_cast<std::uint32_t>(value) | (static_cast<std::uint32_t>(index) << 16);
                reply.ok = true;
                break;
            case 13:
                image_.clear();
                reply.ok = true;
                break;
            default: break;
            }
        }

        char line[160];
        std::snprintf(line, sizeof line, "C type=0x%02x request=%d value=%u index=0x%x length=%u -> %s count=%zu", type,
                      request, value, index, length, reply.ok ? "ok" : "stall", reply.data.size());
        log(line);

        // The request has been handled and its reply is still returned; the next one finds the
        // unit unplugged. This applies to a stalled request too.
        if (faults_.unplugAfterRequest && *faults_.unplugAfterRequest == request) {
            unplugged_ = true;
            unplugNow = true;
            onUnplug = onUnplug_;
        }
    }
    if (unplugNow) {
        log("unplugged after request");
        if (onUnplug)
            onUnplug();
    }
    return reply;
}

WriteReply SimulatedUnit::write(std::span<const std::uint8_t> bytes)
{
    WriteReply reply;
    bool unplugNow = false;
    bool complete = false;
    std::vector<std::uint8_t> programmed;
    std::function<void()> onUnplug;
    std::function<void(const std::vector<std::uint8_t>&)> onProgrammed;
    {
        std::lock_guard lock(mutex_);
        if (unplugged_) {
            log("W unplugged -> stall");
            return reply;
        }
        std::size_t take = faults_.shortWrites ? bytes.size() / 2 : bytes.size();
        if (faults_.unplugAfterCodeBytes) {
            // Bytes left before the fault, held at 0 so the subtraction cannot wrap. With a limit
            // of 100 and 64 already taken, 36 remain: another 64 bytes are cut to 36 and the unit
            // unplugs. A write that exactly uses up the room unplugs it as well.
            const std::uint64_t room =
                *faults_.unplugAfterCodeBytes > codeBytes_ ? *faults_.unplugAfterCodeBytes - codeBytes_ : 0;
            if (room <= take) {
                take = static_cast<std::size_t>(room);
                unplugNow = true;
            }
        }
        image_.insert(image_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        // Counted apart from the image, which requests 11 and 13 empty while this count runs on
        // until plugIn.
        codeBytes_ += take;
        reply.ok = true;
        reply.taken = static_cast<std::uint32_t>(take);

        char line[96];
        std::snprintf(line, sizeof line, "W %zu bytes -> took %zu, image %zu", bytes.size(), take, image_.size());
        log(line);

        // Without an announced length nothing completes. The image is copied, so the handler works
        // on its own bytes after the lock is released.
        if (announcedLength_ > 0 && image_.size() == announcedLength_) {
            complete = true;
            programmed = image_;
            onProgrammed = onProgrammed_;
        }
        if (unplugNow) {
            unplugged_ = true;
            onUnplug = onUnplug_;
        }
    }
    // Completion is reported before the unplugging when one write causes both.
    if (complete && onProgrammed)
        onProgrammed(programmed);
    if (unplugNow) {
        log("unplugged after code bytes");
        if (onUnplug)
            onUnplug();
    }
    return reply;
}

void SimulatedUnit::unplug()
{
    std::function<void()> onUnplug;
    {
        std::lock_guard lock(mutex_);
        if (unplugged_)
            return;
        unplugged_ = true;
        onUnplug = onUnplug_;
    }
    log("unplugged");
    if (onUnplug)
        onUnplug();
}

// The image, the erased flag and the announced length outlast a replug; the byte count restarts,
// so the unplug fault applies anew after each plug-in.
void SimulatedUnit::plugIn()
{
    std::lock_guard lock(mutex_);
    unplugged_ = false;
    codeBytes_ = 0;
}

bool SimulatedUnit::unplugged() const
{
    std::lock_guard lock(mutex_);
    return unplugged_;
}

std::vector<std::uint8_t> SimulatedUnit::image() const
{
    std::lock_guard lock(mutex_);
    return image_;
}

std::uint32_t SimulatedUnit::announcedLength() const
{
    std::lock_guard lock(mutex_);
    return announcedLength_;
}

bool SimulatedUnit::erased() const
{
    std::lock_guard lock(mutex_);
    return erased_;
}

void SimulatedUnit::setLogger(std::function<void(const std::string&)> logger)
{
    std::lock_guard lock(mutex_);
    logger_ = std::move(logger);
}

// Replaces the handler for later events; a call that has already copied the old one may still run
// it after this returns.
void SimulatedUnit::setUnplugHandler(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    onUnplug_ = std::move(handler);
}

void SimulatedUnit::setProgrammedHandler(std::function<void(const std::vector<std::uint8_t>&)> handler)
{
    std::lock_guard lock(mutex_);
    onProgrammed_ = std::move(handler);
}

} // namespace unitsim
