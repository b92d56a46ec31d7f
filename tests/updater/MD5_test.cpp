/*
 * Checks the updater's MD5 digests in two ways: against fixed published values, and against an
 * independent implementation reached through the reference helpers. Callers can get a digest from
 * the one-call methods for text, for files and for a file followed by text, or by driving MD5Init,
 * MD5Update and MD5Final in that order and reading GetValues; the tests compare both routes. Text
 * goes in as UTF-8 and is digested as its Windows-1252 bytes, so several tables pair a UTF-8 input
 * with the bytes expected of it. Random inputs come from fixed seeds, so a failure repeats with
 * the same data. Errors are checked by number through one shared helper.
 */
#include "MD5.h"
#include "updater_error.h"

#include "recording_surface.h"
#include "reference_md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using testsupport::ReferenceDigest;
using testsupport::ReferenceDigests;
using testsupport::ScratchFolder;
using updater::MD5;
using updater::UpdaterError;

namespace {

// Iterators do not convert to bytes, so the braces pick the vector's range constructor. A char
// such as '\xe9' becomes 233 whether or not char is signed.
std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The same size and seed give the same bytes on each run, because the standard fixes the output
// sequence of mt19937.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        // Keeps the low eight bits of each 32-bit draw, so NUL and bytes above 0x7F occur in the
        // data too.
        byte = static_cast<char>(generator());
    }
    return bytes;
}

// Digest through the three steps a caller can drive itself, fed all at once.
std::string DigestOfBytes(const std::string& bytes)
{
    MD5 md5;
    md5.MD5Init();
    // The count is a signed 32-bit number passed apart from the data, hence the cast from the
    // string's size.
    md5.MD5Update(static_cast<std::int32_t>(bytes.size()), Bytes(bytes));
    md5.MD5Final();
    return md5.GetValues();
}

// Passes when the call throws an UpdaterError with the given number and a description that is not
// empty. An exception of another type is not caught here and fails the test through GoogleTest.
template <typename Call>
void ExpectError(Call call, std::int32_t number, const std::string& why)
{
    try {
        call();
        // Reached when the call returns normally. ADD_FAILURE records the failure and goes on, so
        // the remaining rows of a table are still tried.
        ADD_FAILURE() << why << ": no error";
    } catch (const UpdaterError& error) {
        EXPECT_EQ(error.number(), number) << why;
        EXPECT_FALSE(error.description().empty()) << why;
    }
}

TEST(MD5, DigestsTheRfc1321TestSuiteInUpperCase)
{
    const struct {
        std::string text;
        std::string digest;
    } suite[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& entry : suite) {
        EXPECT_EQ(MD5().DigestStrToHexStr(entry.text), entry.digest) << '"' << entry.text << '"';
    }
}

// Every length across the one- and two-block padding cases, and beyond, as text (which
// must become its ANSI bytes) and as bytes fed directly.
TEST(MD5, EveryLengthUpTo200MatchesAnIndependentDigest)
{
    // Characters with their Windows-1252 bytes, from the code page's published table.
    const struct {
        const char* utf8;
        char ansi;
    } alphabet[] = {
        {"H", 'H'},    {"a", 'a'},       {"7", '7'}, {" ", ' '},    {"é", '\xe9'},    {"€", '\x80'}, {"ÿ", '\xff'},
        {"Œ", '\x8c'}, {"\x01", '\x01'}, {"~", '~'}, {"ß", '\xdf'}, {"\x7f", '\x7f'}, {"0", '0'},
    };
    // Two parallel lists: texts[n] and bytes[n] hold the same n characters, once as UTF-8 and once
    // as Windows-1252. The euro sign, for example, adds three bytes to the first and one to the
    // second.
    std::vector<std::string> texts;
    std::vector<std::string> bytes;
    std::string text;
    std::string ansi;
    for (std::size_t length = 0; length <= 200; ++length) {
        // Stored before the next character is added, so index 0 holds the empty input and the
        // index equals the length in characters.
        texts.push_back(text);
        bytes.push_back(ansi);
        // 7 and the 13 entries share no factor, so 13 successive lengths use each entry once:
        // lengths 0, 1 and 2 add entries 0, 7 and 1, which are H, Œ and a.
        const auto& next = alphabet[(length * 7) % std::size(alphabet)];
        text += next.utf8;
        ansi += next.ansi;
    }
    // One call covers all 201 inputs, and the results are matched to them by index.
    const std::vector<std::string> expected = ReferenceDigests(bytes);
    for (std::size_t length = 0; length < texts.size(); ++length) {
        EXPECT_EQ(MD5().DigestStrToHexStr(texts[length]), expected[length]) << "text of length " << length;
        EXPECT_EQ(DigestOfBytes(bytes[length]), expected[length]) << "bytes of length " << length;
    }
}

// Input that does not fill a 64-byte block must be carried over to the next update. 300 bytes are
// four blocks and 44 bytes, so both finished blocks and a remainder are in play.
TEST(MD5, AnySplitOverMD5UpdateGivesTheSameRegisters)
{
    const std::string input = RandomBytes(300, 1);
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    MD5 whole;
    whole.MD5Init();
    whole.MD5Update(300, data);
    // The whole object is never finalized, because the padding would change the registers that the
    // splits are compared with.
    const std::string expected = ReferenceDigest(input);

    // The first list ends its pieces at 5, 6, 37, 69, 102, 165 and 300, so some stay inside a
    // block and others cross one or two block boundaries. The last list begins with an empty
    // update, which must change nothing.
    std::vector<std::vector<std::int32_t>> splits = {
        {5, 1, 31, 32, 33, 63, 135}, // pieces of every size after a partial block
        {64, 64, 64, 64, 44},
        {0, 300},
    };
    std::mt19937 generator(2);
    for (int i = 0; i < 50; ++i) {
        std::vector<std::int32_t> pieces;
        for (std::int32_t left = 300; left > 0;) {
            // Gives 0 to 129 bytes, capped at what is left. Empty pieces are possible and merely
            // cost another turn, and pieces above 128 span more than two blocks.
            const auto piece = std::min(left, static_cast<std::int32_t>(generator() % 130));
            pieces.push_back(piece);
            left -= piece;
        }
        splits.push_back(pieces);
    }
    for (const auto& pieces : splits) {
        MD5 split;
        split.MD5Init();
        std::size_t offset = 0;
        for (const std::int32_t piece : pieces) {
            split.MD5Update(piece, data + offset);
            offset += static_cast<std::size_t>(piece);
        }
        // Guards the lists themselves: pieces that do not add up to 300 would make the comparisons
        // below meaningless.
        ASSERT_EQ(offset, 300u);
        // The registers are compared before MD5Final, so a difference here points at the block
        // handling and not at the padding.
        EXPECT_EQ(split.RegisterA(), whole.RegisterA());
        EXPECT_EQ(split.RegisterB(), whole.RegisterB());
        EXPECT_EQ(split.RegisterC(), whole.RegisterC());
        EXPECT_EQ(split.RegisterD(), whole.RegisterD());
        split.MD5Final();
        EXPECT_EQ(split.GetValues(), expected) << "split into " << pieces.size() << " pieces";
    }
}

TEST(MD5, RegistersReadAsSignedDecimal)
{
    MD5 md5;
    md5.MD5Init();
    // The starting value 0x67452301 is positive as a signed number; 0xEFCDAB89 in the next
    // register has its top bit set and reads as -271733879.
    EXPECT_EQ(md5.RegisterA(), "1732584193");
    EXPECT_EQ(md5.RegisterB(), "-271733879");
    EXPECT_EQ(md5.RegisterC(), "-1732584194");
    EXPECT_EQ(md5.RegisterD(), "271733878");
    // GetValues can be read before MD5Final and then shows the current registers: 0x67452301 comes
    // out as 01234567.
    EXPECT_EQ(md5.GetValues(), "0123456789ABCDEFFEDCBA9876543210") << "each register least significant byte first";
}

TEST(MD5, FileDigestsMatchAnIndependentDigest)
{
    const ScratchFolder folder;
    // Around a record, and around the chunks the file is read in.
    const std::size_t sizes[] = {0, 1, 63, 64, 65, 100, 65536, 65536 * 3 + 70};
    std::vector<std::string> contents;
    for (const std::size_t size : sizes) {
        contents.push_back(RandomBytes(size, static_cast<unsigned>(size)));
    }
    const std::vector<std::string> expected = ReferenceDigests(contents);
    // One object serves all the files, so each digest must also start afresh after the one before.
    MD5 md5;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const std::string file = folder.write("file" + std::to_string(i), contents[i]);
        EXPECT_EQ(md5.DigestFileToHexStr(file), expected[i]) << "file of " << sizes[i] << " bytes";
    }
}

TEST(MD5, FileAndTextDigestIsTheDigestOfTheirBytesTogether)
{
    const ScratchFolder folder;
    const std::string fileBytes = RandomBytes(100, 3);
    const std::string file = folder.write("part", fileBytes);
    // The file's 100 bytes end 36 bytes into the second block. 28 of the x characters fill that
    // block, and the other 40 with the two accented bytes make 42 in the third, so the text must
    // continue the file's unfinished block.
    std::string text(68, 'x');
    text += "é€";
    std::string ansi(68, 'x');
    ansi += "\xe9\x80";

    EXPECT_EQ(MD5().DigestFileAndStrToHex(file, text), ReferenceDigest(fileBytes + ansi));
}

TEST(MD5, LetsTheInterfaceRunDuringADigest)
{
    const ScratchFolder folder;
    const std::string file = folder.write("large", RandomBytes(1 << 20, 4));
    testsupport::RecordingSurface surface;

    MD5().DigestStrToHexStr("12A0523");
    EXPECT_EQ(surface.pumps, 2) << "after MD5Init and after the update";

    // Drops the two pumps counted for the text. The file is 1 MiB, which is 16 pieces of 64 KiB
    // and gives the lower limit below.
    surface.pumps = 0;
    MD5().DigestFileToHexStr(file);
    EXPECT_GE(surface.pumps, 16) << "at least once every 64 KiB, not just at the start and end";
}

TEST(MD5, OneObjectDigestsOneAfterAnother)
{
    const ScratchFolder folder;
    const std::string file = folder.write("file", RandomBytes(1000, 5));
    // The expected values come from a fresh object each, so the shared object below is compared
    // with digests that have no history.
    const std::string first = MD5().DigestStrToHexStr("message digest");
    const std::string second = MD5().DigestFileToHexStr(file);
    const std::string third = MD5().DigestFileAndStrToHex(file, "abc");

    MD5 md5;
    EXPECT_EQ(md5.DigestStrToHexStr("message digest"), first);
    EXPECT_EQ(md5.DigestFileToHexStr(file), second);
    EXPECT_EQ(md5.DigestFileAndStrToHex(file, "abc"), third);
    EXPECT_EQ(md5.DigestStrToHexStr("message digest"), first);

    // A digest left half done, by the caller or by an error, does not leak into the next.
    md5.MD5Init();
    // Leaves ten bytes in an unfinished block; the next one-call digest has to discard them.
    md5.MD5Update(10, Bytes("0123456789"));
    EXPECT_EQ(md5.DigestStrToHexStr("message digest"), first);
    EXPECT_THROW(md5.DigestFileAndStrToHex(file, "한"), UpdaterError);
    EXPECT_EQ(md5.DigestFileToHexStr(file), second);
}

// Both arguments are passed by reference and written back: the value becomes the rotated one, the
// count its remainder after division by 32. C++ remainders take the dividend's sign, so 72 becomes
// 8 and -37 becomes -5, and a negative remainder rotates nothing. The value 0x80000001 turned by 4
// gives 0x18, which is 24.
TEST(MD5, LongLeftRotateReducesTheCountAndRotatesThroughBit0)
{
    const struct {
        const char* why;
        std::int32_t value;
        std::int32_t bits;
        std::int32_t rotated;
        std::int32_t storedBits;
    } cases[] = {
        {"33 is one place", 1, 33, 2, 1},
        {"bit 31 moves into bit 0", INT32_MIN, 1, 1, 1},
        {"a negative value", -2, 1, -3, 1},
        {"a negative value through bit 0", static_cast<std::int32_t>(0x80000001u), 4, 24, 4},
        {"all ones stay", -1, 7, -1, 7},
        {"31 places is one to the right", 0x12345678, 31, 0x091A2B3C, 31},
        {"32 places is none", 0x12345678, 32, 0x12345678, 0},
        {"72 is 8 places", 0x12345678, 72, 0x34567812, 8},
        {"zero places", 0x12345678, 0, 0x12345678, 0},
        {"a negative count leaves the value", 0x12345678, -5, 0x12345678, -5},
        {"the remainder keeps the count's sign", 0x12345678, -37, 0x12345678, -5},
        {"the smallest count", 0x12345678, INT32_MIN, 0x12345678, 0},
    };
    MD5 md5;
    for (const auto& c : cases) {
        // Working copies, since the call overwrites both and the table is const.
        std::int32_t value = c.value;
        std::int32_t bits = c.bits;
        EXPECT_EQ(md5.LongLeftRotate(value, bits), c.rotated) << c.why;
        EXPECT_EQ(value, c.rotated) << c.why << ": stored back";
        EXPECT_EQ(bits, c.storedBits) << c.why;
    }
}

TEST(MD5, TextsTheAnsiPageCannotHoldOverflow)
{
    const struct {
        const char* why;
        std::string text;
    } cases[] = {
        {"a Korean character", "12A한0523"},
        {"a character beyond the 16-bit range", "😀"},
        {"Greek", "αβγ"},
        {"bytes that are not UTF-8", "12\xff"},
        {"a cut-off character", "12\xc3"},
        {"32769 characters", std::string(32769, 'a')},
        {"32769 characters of two bytes each",
         [] {
             std::string text;
             for (int i = 0; i < 32769; ++i) {
                 text += "é";
             }
             return text;
         }()},
    };
    const ScratchFolder folder;
    // The file exists and can be read, so an error from the combined digest must come from the
    // text.
    const std::string file = folder.write("file", "data");
    for (const auto& c : cases) {
        ExpectError([&] { MD5().DigestStrToHexStr(c.text); }, updater::kOverflowError, c.why);
        ExpectError([&] { MD5().DigestFileAndStrToHex(file, c.text); }, updater::kOverflowError, c.why);
    }

    // The limit counts characters, not bytes: 32768 two-byte characters are accepted.
    std::string longest;
    for (int i = 0; i < 32768; ++i) {
        longest += "é";
    }
    EXPECT_EQ(MD5().DigestStrToHexStr(longest), ReferenceDigest(std::string(32768, '\xe9')));
    EXPECT_EQ(MD5().DigestStrToHexStr(std::string(32768, 'a')), ReferenceDigest(std::string(32768, 'a')));
}

TEST(MD5, FilesThatCannotBeReadRaiseAFileError)
{
    const ScratchFolder folder;
    const std::string file = folder.write("file", "data");
    const std::string missing = folder.path("missing");
    ExpectError([&] { MD5().DigestFileToHexStr(missing); }, updater::kFileNotFoundError, "a missing file");
    ExpectError([&] { MD5().DigestFileAndStrToHex(missing, "abc"); }, updater::kFileNotFoundError,
                "a missing file with a text");
    // The parent of this path is a regular file, which must be told apart from a name missing in
    // an existing folder.
    ExpectError([&] { MD5().DigestFileToHexStr(file + "/below"); }, updater::kPathNotFoundError,
                "a path through a file");
    EXPECT_THROW(MD5().DigestFileToHexStr(folder.path("")), UpdaterError) << "a folder";
}

TEST(MD5, MD5UpdateReadsNoFurtherThanTheArray)
{
    MD5 md5;
    md5.MD5Init();
    // The vector overload knows how many elements it was given and can refuse a larger count. With
    // the pointer overload used for the splits, the caller answers for the length.
    ExpectError([&] { md5.MD5Update(11, Bytes("0123456789")); }, 9, "one element too many");
}

// The bit count is the byte count times 8 in a signed 32-bit value: 2^28 bytes is too many,
// one fewer is not.
TEST(MD5, MD5FinalOverflowsWhenTheInputReaches256MiB)
{
    // One buffer is fed again and again, so 256 MiB of input needs 1 MiB of memory.
    const std::vector<std::uint8_t> mebibyte(1 << 20, 0x5A);
    MD5 md5;
    md5.MD5Init();
    for (int i = 0; i < 255; ++i) {
        md5.MD5Update(1 << 20, mebibyte);
    }
    // Brings the total to 2^28 - 1 bytes, or 2147483640 bits, which still fits below 2147483647.
    md5.MD5Update((1 << 20) - 1, mebibyte);

    // The copy is finalized in its place, so the original can take one more byte and reach 2^31
    // bits without feeding everything again.
    MD5 justBelow = md5;
    EXPECT_NO_THROW(justBelow.MD5Final());

    md5.MD5Update(1, mebibyte);
    ExpectError([&] { md5.MD5Final(); }, updater::kOverflowError, "2^28 bytes");
}

} // namespace
