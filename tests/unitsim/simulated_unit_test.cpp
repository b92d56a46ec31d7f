// The unit's behaviour model: serial numbers, the requests it answers, what it keeps, and its
// faults.

#include "simulated_unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace unitsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The two request types differ only in bit 7. Set, it marks a read, where data flows from the unit
// to the host; clear, it marks a command, which here carries no data.
constexpr std::uint8_t kRead = 0xC0;
constexpr std::uint8_t kCommand = 0x40;
// Least significant byte first: 23 is 0x17, 05 is 0x05, 'A' is 0x41 and 12 is 0x0c.
const SerialBytes kSerial{0x17, 0x05, 0x41, 0x0c}; // 12A0523

// Lays out a request record with its 16-bit fields low byte first, so an index of 0x0012 becomes
// r[4] = 0x12 and r[5] = 0. Everything after the first eight bytes stays zero.
Bytes record(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint16_t length)
{
    Bytes r(SimulatedUnit::kRecordSize, 0);
    r[0] = type;
    r[1] = request;
    r[2] = static_cast<std::uint8_t>(value);
    r[3] = static_cast<std::uint8_t>(value >> 8);
    r[4] = static_cast<std::uint8_t>(index);
    r[5] = static_cast<std::uint8_t>(index >> 8);
    r[6] = static_cast<std::uint8_t>(length);
    r[7] = static_cast<std::uint8_t>(length >> 8);
    return r;
}

// Sends a read with value and index zero. The expectation is not fatal, so after a stall the
// caller still gets whatever data the reply holds, and its own comparison runs too.
Bytes read(SimulatedUnit& unit, std::uint8_t request, std::uint16_t length)
{
    const ControlReply reply = unit.control(record(kRead, request, 0, 0, length));
    EXPECT_TRUE(reply.ok) << "request " << int(request);
    return reply.data;
}

// Field by field: a partial designated initializer draws a missing-initializer warning.
template <class Field, class Value>
Faults fault(Field Faults::*field, Value value)
{
    // Starts from the defaults, so just the one fault is set. Field and Value are deduced
    // separately; with a single parameter, a plain 3 would not compile for a field of another
    // type.
    Faults faults;
    faults.*field = value;
    return faults;
}

// Returns the outcome instead of checking it, so that a test can stop with ASSERT_TRUE when later
// steps depend on the command.
bool command(SimulatedUnit& unit, std::uint8_t request, std::uint16_t value = 0, std::uint16_t index = 0)
{
    return unit.control(record(kCommand, request, value, index, 0)).ok;
}

TEST(SerialNumber, ParsesThePrintedFormAndHexDigits)
{
    struct Case {
        const char* text;
        // nullopt means that the text must be rejected.
        std::optional<SerialBytes> bytes;
        const char* why;
    };
    // Some literals are split after a \x escape because the escape swallows every hex digit that
    // follows: "\x810523" would be read as one oversized value. The printed form ends in two
    // decimal pairs, so "255Z9999" yields 99 and 99, then 'Z' and 255. The character in the middle
    // may take several bytes of text but must map to one byte of the page: the euro sign is three
    // bytes in UTF-8 and becomes 0x80, which is why U+0080 itself has no byte left.
    const Case cases[] = {
        {"12A0523", kSerial, "printed form: 12, 'A', 05, 23, least significant first"},
        {"0c410517", kSerial, "the eight digits the library renders for the same unit"},
        {"0C410517", kSerial, "hex digits in either case"},
        {"1B0000", SerialBytes{0, 0, 'B', 1}, "shortest printed form"},
        {"255Z9999", SerialBytes{99, 99, 'Z', 255}, "largest first part"},
        {"", std::nullopt, "empty"},
        {"12A052", std::nullopt, "a digit short"},
        {"256Z0523", std::nullopt, "first part above 255"},
        {"12A05x3", std::nullopt, "letter among the digits"},
        {"12A0523 ", std::nullopt, "trailing space"},
        {"-1A0523", std::nullopt, "sign"},
        {"0c41051", std::nullopt, "seven hex digits that are no printed form"},
        {"12\u00810523", SerialBytes{23, 5, 0x81, 12}, "U+0081 is byte 0x81 of the ANSI page"},
        {"12\u008d0523", SerialBytes{23, 5, 0x8D, 12}, "so is U+008D"},
        {"12\u009d0523", SerialBytes{23, 5, 0x9D, 12}, "and U+009D"},
        {"12\x81"
         "0523",
         SerialBytes{23, 5, 0x81, 12}, "a byte that is no UTF-8 character, as it is"},
        {"12\xe9"
         "0523",
         SerialBytes{23, 5, 0xE9, 12}, "a lone Windows-1252 byte"},
        {"12é0523", SerialBytes{23, 5, 0xE9, 12}, "Latin-1 in UTF-8"},
        {"12€0523", SerialBytes{23, 5, 0x80, 12}, "the euro sign is 0x80"},
        {"0Ÿ0000", SerialBytes{0, 0, 0x9F, 0}, "the row 0x80 is not Latin-1"},
        {"12\u00800523", std::nullopt, "U+0080 is in no byte of the page"},
        {"12한0523", std::nullopt, "a character outside the page"},
        {"1\xc3\xa9\xa9"
         "0523",
         std::nullopt, "more than one character"},
        {"0c810517", SerialBytes{0x17, 0x05, 0x81, 0x0c}, "hex digits for byte 0x81"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseSerial(c.text), c.bytes) << c.text << ": " << c.why;
    }
    // Rendering runs from the last byte to the first, in lower case and with leading zeros: 0c,
    // 41, 05, 17.
    EXPECT_EQ(hexSerial(kSerial), "0c410517");
}

TEST(SimulatedUnit, ReadsAnswerAtMostTheRecordsLength)
{
    SimulatedUnit unit(kSerial);
    EXPECT_EQ(read(unit, 3, 4), Bytes(kSerial.begin(), kSerial.end()));
    // A shorter length cuts the answer from the end, leaving the two least significant bytes.
    EXPECT_EQ(read(unit, 3, 2), (Bytes{0x17, 0x05}));
    EXPECT_EQ(read(unit, 3, 56), Bytes(kSerial.begin(), kSerial.end())) << "never more than it has";
    EXPECT_EQ(read(unit, 0, 2), Bytes(SimulatedUnit::kRequest0Reply.begin(), SimulatedUnit::kRequest0Reply.end()));
    EXPECT_EQ(read(unit, 1, 2), Bytes(SimulatedUnit::kRequest1Reply.begin(), SimulatedUnit::kRequest1Reply.end()));
    EXPECT_EQ(read(unit, 2, 2), (Bytes{0, 0}));
    // A length of zero is a valid read: the helper also expects ok, so this must be an empty
    // answer and not a stall.
    EXPECT_TRUE(read(unit, 3, 0).empty());
}

TEST(SimulatedUnit, StallsWhatItDoesNotKnow)
{
    SimulatedUnit unit(kSerial);
    EXPECT_FALSE(unit.control(record(kRead, 7, 0, 0, 2)).ok) << "unknown read";
    // Index 0x12 is the one that erases, as the erase test shows; a neighbouring index must not be
    // taken for it.
    EXPECT_FALSE(unit.control(record(kCommand, 11, 0, 0x13, 0)).ok) << "request 11 with another index";
    EXPECT_FALSE(unit.control(record(kCommand, 13, 0, 0, 4)).ok) << "a command with data";
    EXPECT_FALSE(unit.control(record(0x21, 3, 0, 0, 4)).ok) << "not a vendor request";
    EXPECT_FALSE(unit.control(Bytes(81, 0)).ok) << "short record";
    // A refused request leaves no trace, so the near miss on request 11 has not erased the unit.
    EXPECT_FALSE(unit.erased());
}

// Walks through the programming order: erase with request 11, announce the length with 12, start
// the image with 13, then write the bytes. Request 10 reports the erase state as eight equal
// bytes.
TEST(SimulatedUnit, EraseAnnounceAndProgramKeepTheImage)
{
    SimulatedUnit unit(kSerial);
    std::vector<Bytes> programmed;
    unit.setProgrammedHandler([&](const Bytes& image) { programmed.push_back(image); });

    EXPECT_EQ(read(unit, 10, 8), Bytes(8, 0)) << "not erased yet";
    ASSERT_TRUE(command(unit, 11, 0, 0x12));
    EXPECT_TRUE(unit.erased());
    EXPECT_EQ(read(unit, 10, 8), Bytes(8, 1));

    // The length is index * 65536 + value, here 1 * 65536 + 6 = 65542. A small value alone would
    // not show whether the high half is used.
    ASSERT_TRUE(command(unit, 12, 0x0006, 0x0001));
    EXPECT_EQ(unit.announcedLength(), 0x10006u) << "value is the low half, index the high half";
    // A later announcement replaces the earlier one. The two bytes written next stay below six, so
    // they do not complete an image.
    ASSERT_TRUE(command(unit, 12, 6, 0));
    ASSERT_TRUE(unit.write(Bytes{9, 9}).ok);
    // Clears the image but keeps the announced length: no new announcement follows, and the image
    // still completes at six bytes.
    ASSERT_TRUE(command(unit, 13));
    EXPECT_TRUE(unit.image().empty()) << "request 13 starts a new image";

    // Four of six bytes are in, so the handler must stay silent; the next two bring the total to
    // exactly six.
    EXPECT_EQ(unit.write(Bytes{1, 2, 3, 4}).taken, 4u);
    EXPECT_TRUE(programmed.empty());
    EXPECT_EQ(unit.write(Bytes{5, 6}).taken, 2u);
    EXPECT_EQ(unit.image(), (Bytes{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(programmed.size(), 1u) << "complete once the announced length is in";
    EXPECT_EQ(programmed[0], (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(SimulatedUnit, LogsOneLinePerRequestAndWrite)
{
    SimulatedUnit unit(kSerial);
    std::vector<std::string> lines;
    unit.setLogger([&](const std::string& line) { lines.push_back(line); });
    read(unit, 3, 4);
    // A stalled request is logged as well, so the log also shows what the unit refused.
    unit.control(record(kRead, 7, 0, 0, 2));
    unit.write(Bytes(10, 0));
    // Fatal, because the checks below index the first three lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("request=3"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("stall"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("W 10"), std::string::npos) << lines[2];
}

TEST(SimulatedUnitFaults, FailRequestStallsOnlyThatRequest)
{
    SimulatedUnit unit(kSerial, fault(&Faults::failRequest, 3));
    EXPECT_FALSE(unit.control(record(kRead, 3, 0, 0, 4)).ok);
    // The fault goes by request number, so request 0 is still answered.
    EXPECT_TRUE(unit.control(record(kRead, 0, 0, 0, 2)).ok);
}

TEST(SimulatedUnitFaults, ShortWritesTakeHalf)
{
    SimulatedUnit unit(kSerial, fault(&Faults::shortWrites, true));
    // The reply stays ok although half the bytes were left out: a sender learns of it only from
    // the taken count, 2048 / 2 = 1024.
    const WriteReply reply = unit.write(Bytes(2048, 7));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.taken, 1024u);
    EXPECT_EQ(unit.image().size(), 1024u);
}

TEST(SimulatedUnitFaults, UnplugAfterCodeBytesTakesWhatFitsThenIsGone)
{
    // The limit counts across writes: the first takes 3 of 5, so the second has room for 2 of its
    // 4 bytes. That write still succeeds, and the unit is gone right after it.
    SimulatedUnit unit(kSerial, fault(&Faults::unplugAfterCodeBytes, 5));
    int unplugs = 0;
    unit.setUnplugHandler([&] { ++unplugs; });
    EXPECT_EQ(unit.write(Bytes(3, 1)).taken, 3u);
    EXPECT_EQ(unplugs, 0);
    const WriteReply last = unit.write(Bytes(4, 2));
    EXPECT_TRUE(last.ok);
    EXPECT_EQ(last.taken, 2u);
    EXPECT_EQ(unplugs, 1);
    EXPECT_TRUE(unit.unplugged());
    EXPECT_FALSE(unit.write(Bytes(1, 3)).ok);
    EXPECT_FALSE(unit.control(record(kRead, 3, 0, 0, 4)).ok);
    unit.unplug();
    EXPECT_EQ(unplugs, 1) << "the handler runs once";
}

TEST(SimulatedUnitFaults, UnplugAfterRequestAnswersItFirst)
{
    // Request 0 is a real target here, so a zero in this field must not be read as "no fault".
    SimulatedUnit unit(kSerial, fault(&Faults::unplugAfterRequest, 0));
    int unplugs = 0;
    unit.setUnplugHandler([&] { ++unplugs; });
    EXPECT_TRUE(unit.control(record(kRead, 3, 0, 0, 4)).ok) << "another request leaves it plugged";
    EXPECT_EQ(unplugs, 0);
    const ControlReply reply = unit.control(record(kRead, 0, 0, 0, 2));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.data.size(), 2u);
    EXPECT_EQ(unplugs, 1);
    EXPECT_FALSE(unit.control(record(kRead, 3, 0, 0, 4)).ok);

    // Plugged in again, it answers until the fault strikes once more.
    unit.plugIn();
    // Plugging in does not use up the fault: request 3 is answered as before, and the next request
    // 0 is answered and unplugs the unit a second time.
    EXPECT_TRUE(unit.control(record(kRead, 3, 0, 0, 4)).ok);
    EXPECT_TRUE(unit.control(record(kRead, 0, 0, 0, 2)).ok);
    EXPECT_EQ(unplugs, 2);
}

} // namespace
} // namespace unitsim
