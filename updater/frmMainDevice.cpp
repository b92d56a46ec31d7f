// The erase and program sequences. Every step journals its outcome and the next step runs
// whatever it was: the update run judges the journal, never a return value.

#include "frmMain.h"

#include "TethraLibrary.h"
#include "WindowProc.h"
#include "program_state.h"

#include "tethra_journal.h"

#include "platform/files.h"
#include "platform/notices.h"

#include <array>
#include <string>

namespace updater {

namespace {

const std::string kSuccess(::tethra::journal::kSuccess);
const std::string kFail(::tethra::journal::kFail);

constexpr std::int32_t kReadEraseResult = 10;
constexpr std::int32_t kProgramRequest = 13;
constexpr std::int32_t kSendCodeFile = 14;

// The record both sequences send: vendor request 11, host to device, no data stage. Index
// 0x12 (18), as the library's own message 11 sends it.
std::array<std::uint8_t, 82> EraseProgramRequest()
{
    std::array<std::uint8_t, 82> record{};
    record[0] = 0x40; // request type
    record[1] = 11;   // request
    record[2] = 0;    // value, little-endian
    record[3] = 0;
    record[4] = 0x12; // index, little-endian
    record[5] = 0;
    record[6] = 0; // length
    record[7] = 0;
    return record;
}

// Only the low 16 bits of SendDeviceMessage's result carry the outcome.
bool DeviceMessageSucceeded(std::int32_t result)
{
    return (static_cast<std::uint32_t>(result) & 0xFFFFu) == 0;
}

std::int32_t SendDeviceMessage(std::int32_t message)
{
    std::int32_t zero = 0;
    return tethra::SendDeviceMessage(message, 0, &zero);
}

} // namespace

void FrmMain::btnDeviceEraser_Click()
{
    auto request = EraseProgramRequest();
    Journal(tethra::SendGeneralMessage(request.data()) == 0 ? kSuccess : kFail);
    if (DeviceMessageSucceeded(SendDeviceMessage(kReadEraseResult))) {
        // The result waits in the success buffer without a message 2025: it is pulled here.
        Journal(PullLibraryText(strReplyText_));
    } else {
        Journal(kFail);
    }
}

void FrmMain::btnProgram_Click()
{
    auto request = EraseProgramRequest();
    Journal(tethra::SendGeneralMessage(request.data()) == 0 ? kSuccess : kFail);
    SendCodeSize();
    SendProgramRequest();
    SendCodeData();
}

void FrmMain::SendCodeSize()
{
    // The library takes the path as a narrow text (ANSI on Windows): one that names the very file
    // the program wrote, or none at all, never a look-alike's name.
    const auto path = platform::pathAsNarrowText(strTempFolder + strUnitDataFile);
    if (!path) {
        platform::notice("the working folder " + strTempFolder +
                         " has no name in the system's code page, not even a short one, for the library:"
                         " set HALVORAN_WORK_DIR to a folder named in its letters");
    }
    Journal(path && tethra::SetCodeSize(path->c_str()) == 0 ? kSuccess : kFail);
}

void FrmMain::SendProgramRequest()
{
    // Success leaves no trace; only a failure is journaled.
    if (!DeviceMessageSucceeded(SendDeviceMessage(kProgramRequest))) {
        Journal(kFail);
    }
}

void FrmMain::SendCodeData()
{
    // The library journals "Size: " after each block while this call runs.
    Journal(DeviceMessageSucceeded(SendDeviceMessage(kSendCodeFile)) ? kSuccess : kFail);
}

} // namespace updater
