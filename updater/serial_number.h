#pragma once

// The unit's serial number as the program finds it in the library's texts and decodes it;
// tethra-cli reads it the same way. Free of any window or toolkit.

#include "controls.h"

#include <string>
#include <string_view>

namespace updater {

// The journal's text of one the library posted: its texts come in its own code page, plain
// ASCII except the two Korean texts, which are CP949.
std::string LibraryTextToUtf8(const std::string& bytes);

struct SerialScan {
    enum class Outcome {
        None,     // nothing to act on yet
        Fail,     // the newest outcome is a failure: advise switching the unit off and on
        Candidate // the entry taken as the encoded serial number (perhaps not well formed)
    };
    Outcome outcome = Outcome::None;
    std::string candidate;
    // The journal index of the "Port Open OK" that began the candidate's identity read: the
    // newest one at or before it, or -1 when the journal holds none there.
    int unitOpenIndex = -1;
};

// Scans from the newest entry back; the newest entry that matches a rule decides.
SerialScan FindSerialCandidate(const ui::ListBox& journal);

// Eight hexadecimal digits, letters in either case: the only candidate that can be decoded.
bool IsEncodedSerial(std::string_view candidate);

// The decimal text of two hexadecimal characters ("0c" gives "12").
std::string HexPairToDec(std::string_view text);

// The serial number of an encoded one: 0c410517 gives 12A0523.
std::string DecodeSerial(std::string_view candidate);

} // namespace updater
