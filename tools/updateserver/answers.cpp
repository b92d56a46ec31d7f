/*
 * Decides what the update server answers to a request. answerFor() checks the token first, then
 * takes the body from a file named after the serial number, from generated lines, or from an error
 * text. faultAnswer() supplies ready-made bad answers, and returns nothing for faults that have no
 * body of their own. Nothing is kept between calls, and generated content depends only on the
 * serial number and the line count, so a repeated request gets the same lines.
 */
#include "answers.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace updateserver {
namespace {

struct FaultName {
    Fault fault;
    std::string_view name;
};

// Read in both directions, by faultNamed() and nameOf(). A fault without an entry here cannot be
// chosen by name and shows as "?".
constexpr FaultName kFaultNames[] = {
    {Fault::None, "none"},           {Fault::Cut, "cut"},         {Fault::Stall, "stall"},
    {Fault::Slow, "slow"},           {Fault::Trickle, "trickle"}, {Fault::Unframed, "unframed"},
    {Fault::Overlong, "overlong"},   {Fault::Html, "html"},       {Fault::Empty, "empty"},
    {Fault::Malformed, "malformed"}, {Fault::Huge, "huge"},
};

// The huge answer is this many generated lines, over and over.
constexpr unsigned kHugeBlockLines = 1000;

// The first line is a good record, so that only a check of every number finds the fault: a
// number above 255, a word, and a last line one number short.
constexpr std::string_view kMalformedAnswer = "1,2,3,4,5,6,7,8,9,10,11,12,13\r\n"
                                              "1,2,3,4,5,6,7,8,9,10,11,12,256\r\n"
                                              "1,2,x,4,5,6,7,8,9,10,11,12,13\r\n"
                                              "1,2,3,4,5,6,7,8,9,10,11,12\r\n";

constexpr std::string_view kHtmlAnswer = "<html><head><title>500 Internal Server Error</title></head>\r\n"
                                         "<body><h1>Internal Server Error</h1>\r\n"
                                         "<p>The server could not answer the request.</p></body></html>\r\n";

// Only names that cannot leave the answers folder.
bool isFileName(std::string_view serial)
{
    // With separators excluded and a leading dot refused, "../x" and ".." fail, while "12A0523"
    // and "1.2" pass.
    return !serial.empty() && serial.front() != '.' && std::all_of(serial.begin(), serial.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
            c == '.';
    });
}

// Returns nothing for an unset folder, a refused name or a file that cannot be read, so that
// answerFor() goes on to its next source. An empty file is a valid answer with an empty body.
std::optional<std::string> answerFile(const std::string& folder, std::string_view serial)
{
    if (folder.empty() || !isFileName(serial)) {
        return std::nullopt;
    }
    std::filesystem::path file(folder);
    file /= std::string(serial) + ".txt";
    // Binary mode keeps the line ends as they are and makes the number of bytes read agree with
    // file_size().
    std::ifstream in(file, std::ios::binary);
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (!in || error) {
        return std::nullopt;
    }
    std::string content(size, '\0');
    // Reading fewer bytes than asked for fails the stream, so a file that shrank after its size
    // was taken is not returned padded with zeros.
    if (!in.read(content.data(), static_cast<std::streamsize>(size))) {
        return std::nullopt;
    }
    return content;
}

} // namespace

// The match is exact, case included.
std::optional<Fault> faultNamed(std::string_view name)
{
    for (const auto& entry : kFaultNames) {
        if (entry.name == name) {
            return entry.fault;
        }
    }
    return std::nullopt;
}

std::string_view nameOf(Fault fault)
{
    for (const auto& entry : kFaultNames) {
        if (entry.fault == fault) {
            return entry.name;
        }
    }
    return "?";
}

std::string_view nameOf(AnswerKind kind)
{
    switch (kind) {
    case AnswerKind::Data: return "data";
    case AnswerKind::UnknownSerial: return "unknown-serial";
    case AnswerKind::WrongToken: return "wrong-token";
    case AnswerKind::Fault: return "fault";
    }
    return "?";
}

// Upper-case hex of the MD5 over the serial number, the serial number reversed, and the salt. For
// "12A0523" the hashed text is "12A05233250A21" followed by the salt, and the token has 32
// characters.
std::string requestToken(std::string_view serial, std::string_view salt)
{
    std::string input(serial);
    input.append(serial.rbegin(), serial.rend());
    input += salt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_md5(), nullptr) != 1) {
        return {}; // matches no token a client sends
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string token;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, so byte 0x0C gives "0C" and every byte gives two digits.
        token += kHex[digest[i] >> 4];
        token += kHex[digest[i] & 0x0F];
    }
    return token;
}

Answer answerFor(std::string_view token, std::string_view serial, std::string_view salt, const AnswerSource& source)
{
    Answer answer;
    // requestToken() returns an empty string when hashing fails; without the test for an empty
    // token, a request with no token would then match. The comparison is case-sensitive.
    if (token.empty() || token != requestToken(serial, salt)) {
        answer.kind = AnswerKind::WrongToken;
        answer.body = "Error: the request could not be verified.\r\n";
        return answer;
    }
    // A file wins over generated lines, so single serial numbers can have fixed answers while the
    // rest are generated.
    if (auto file = answerFile(source.folder, serial)) {
        answer.body = std::move(*file);
        return answer;
    }
    // Tests whether a count is set, not its value: a count of 0 gives an empty body rather than
    // the unknown-serial text.
    if (source.generateLines) {
        answer.body = generatedAnswer(serial, *source.generateLines);
        return answer;
    }
    answer.kind = AnswerKind::UnknownSerial;
    answer.body = "Serial ";
    answer.body += serial;
    answer.body += " unknown.\r\nPlease check the serial number or contact support.\r\n";
    return answer;
}

// Each line holds 13 numbers from 0 to 255, separated by commas and ended by CR LF. The serial
// number alone seeds the sequence, so a shorter answer is the beginning of a longer one for the
// same serial number.
std::string generatedAnswer(std::string_view serial, unsigned lines)
{
    std::uint64_t state = 14695981039346656037ull; // FNV-1a of the serial number
    for (const char c : serial) {
        // The cast keeps a byte above 0x7F from being sign-extended, which would change the upper
        // bits of the hash wherever char is signed.
        state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    const auto next = [&state] { // splitmix64
        // Each call advances state, so successive numbers differ in origin; the unsigned
        // arithmetic wraps at 64 bits by design of the algorithm.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    std::string answer;
    for (unsigned line = 0; line < lines; ++line) {
        for (int number = 0; number < 13; ++number) {
            if (number > 0) {
                answer += ',';
            }
            answer += std::to_string(next() & 0xFF);
        }
        answer += "\r\n";
    }
    return answer;
}

std::optional<Answer> faultAnswer(Fault fault)
{
    Answer answer;
    answer.kind = AnswerKind::Fault;
    switch (fault) {
    case Fault::Html:
        answer.status = 500;
        answer.contentType = "text/html";
        answer.body = kHtmlAnswer;
        return answer;
    case Fault::Empty: return answer;
    case Fault::Malformed: answer.body = kMalformedAnswer; return answer;
    case Fault::Huge:
        answer.body = generatedAnswer("huge", kHugeBlockLines);
        // Division rounded up, so that whole blocks reach at least kHugeAnswerSize: for a size of
        // 100 and a block of 30, (100 + 29) / 30 gives 4 blocks, 120 bytes. The block is never
        // empty, so the divisor is not zero.
        answer.repeat = (kHugeAnswerSize + answer.body.size() - 1) / answer.body.size();
        return answer;
    // Listed one by one instead of under a default, so that compilers which check switches over
    // enums can warn when a new fault is not handled.
    case Fault::None:
    case Fault::Cut:
    case Fault::Stall:
    case Fault::Slow:
    case Fault::Trickle:
    case Fault::Unframed:
    case Fault::Overlong: return std::nullopt;
    }
    return std::nullopt;
}

// Returns the length of a first part that ends after a line end where possible and is never longer
// than half. "ab\ncdef\n" has 8 bytes, so half is 4; the last newline before that is at 2 and the
// result is 3. "abcdefgh" has no newline and gives 4.
std::size_t lineEndNearHalf(std::string_view body)
{
    const std::size_t half = body.size() / 2;
    // Bodies of 0 or 1 bytes stop here; half - 1 would wrap around and make rfind() search the
    // whole body.
    if (half == 0) {
        return 0;
    }
    const auto newline = body.rfind('\n', half - 1);
    return newline == std::string_view::npos ? half : newline + 1;
}

} // namespace updateserver
