#pragma once

// What the reference update server says to one request: the token check, the serial number's
// data (a file of its own, or generated), the messages in place of data, and the faults that
// change what is said.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updateserver {

// Transport faults (cut, stall, slow, trickle, unframed, overlong) change how an answer is
// sent; the others replace it.
enum class Fault {
    None,
    Cut,
    Stall,
    Slow,
    Trickle,
    Unframed,
    Overlong,
    Html,
    Empty,
    Malformed,
    Huge
};

// The least the huge fault sends: well above any limit a client may set on an answer.
constexpr std::uint64_t kHugeAnswerSize = 70ull * 1024 * 1024;

std::optional<Fault> faultNamed(std::string_view name);
std::string_view nameOf(Fault fault);

// The upper-case hexadecimal MD5 digest of the serial number, the serial number reversed, and
// the salt.
std::string requestToken(std::string_view serial, std::string_view salt);

struct AnswerSource {
    std::string folder;                    // SERIAL.txt is that serial number's answer, as is
    std::optional<unsigned> generateLines; // serial numbers without a file get this many lines
};

enum class AnswerKind {
    Data,
    UnknownSerial,
    WrongToken,
    Fault
};
std::string_view nameOf(AnswerKind kind);

struct Answer {
    AnswerKind kind = AnswerKind::Data;
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    std::uint64_t repeat = 1; // the body is sent this many times over, never held so in memory

    std::uint64_t size() const { return body.size() * repeat; }
};

Answer answerFor(std::string_view token, std::string_view serial, std::string_view salt, const AnswerSource& source);

// Lines of 13 numbers from 0 to 255, the same for the same serial number every time.
std::string generatedAnswer(std::string_view serial, unsigned lines);

// The answer the fault puts in place of the real one; nothing for a transport fault.
std::optional<Answer> faultAnswer(Fault fault);

// Where the unframed and overlong faults end what they announce or send of a body: just after
// the line end nearest before its middle (the middle itself where there is none), so that what
// a client keeps is whole lines.
std::size_t lineEndNearHalf(std::string_view body);

} // namespace updateserver
