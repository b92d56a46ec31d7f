// The library's exports against a unit whose every answer comes from the input: failures,
// empty replies, fewer bytes than claimed, counts far beyond what was asked, short and
// overlong writes. The input also picks the calls: records for SendGeneralMessage, request
// codes for SendDeviceMessage, SetCodeSize, GetLastSuccessBuffer. Whatever the unit claims,
// the caller's record and buffer are written only where they may be, the returned count
// never exceeds the record's length, and each text is the one the bytes that fit give.

#include "tethra.h"

#include "platform/device_backend.h"
#include "platform/messages.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Plays the unit's side of the library from fuzz input and keeps a small model of what the library
// should hold. Initialisation attaches the backend and opens the device once; each input then runs
// up to 64 steps. A step makes an export call and compares its outcome with the requests
// Connection recorded in gUnit, the texts the window put in gJournal and the model in gExpected.
// These globals carry over from step to step, so the records and the journal are cleared before
// each one, while the model lasts for the whole input.
constexpr std::size_t kRecordSize = 82;
constexpr std::size_t kDataOffset = 8;
// The count takes bytes 69 to 72, behind the data area, which ends before byte 64 at the longest
// accepted length of 56.
constexpr std::size_t kCountOffset = 69;
constexpr std::size_t kBlockSize = 2048;
constexpr std::size_t kTextBuffer = TETHRA_TEXT_BUFFER_SIZE;
constexpr std::uint8_t kUntouched = 0xA5;
// Zero bytes, one byte, exactly one block, and a short last block.
constexpr std::size_t kFileSizes[] = {0, 1, kBlockSize, 5000};

const platform::Guid kUnitClass = platform::kUnitInterfaceClass;

// Aborts so that the fuzzer keeps the input as a crash; unlike assert, it also works in builds
// with NDEBUG.
void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "general_message_fuzz: %s\n", what);
        std::abort();
    }
}

// Puts the value together byte by byte, low byte first, because the count at offset 69 is not
// aligned for a 32-bit read. Bytes 01 02 00 00 give 513.
std::uint32_t get32(const std::uint8_t* from)
{
    return std::uint32_t{from[0]} | std::uint32_t{from[1]} << 8 | std::uint32_t{from[2]} << 16 |
        std::uint32_t{from[3]} << 24;
}

// The factor 7 is odd, so any 256 offsets in a row give every byte value once. Offset 0 gives
// 0x0D, offset 1 gives 0x14.
std::uint8_t fileByte(std::size_t offset)
{
    // Runs through 0x0D, 0x0A and 0x1A, which must reach the unit as they are.
    return static_cast<std::uint8_t>(offset * 7 + 13);
}

// What the unit saw and answered; the answers come from the input, and with no input every
// call fails.
struct Unit {
    // Borrowed from the stack of LLVMFuzzerTestOneInput, which must set it back to null before it
    // returns.
    FuzzedDataProvider* input = nullptr;

    struct Control {
        std::vector<std::uint8_t> record;
        // Only compared as an address, never read through, so it may outlive the caller's buffer.
        const std::uint8_t* output = nullptr;
        std::size_t outputSize = 0;
        std::vector<std::uint8_t> put; // what the unit wrote at the start of the output
        bool ok = false;
        // What the library is told, which may be more than outputSize and more than the bytes in
        // put.
        std::uint32_t claimed = 0;
    };
    struct Write {
        std::vector<std::uint8_t> bytes;
        bool ok = false;
        std::uint32_t claimed = 0;
    };
    std::vector<Control> controls;
    std::vector<Write> writes;
};

Unit gUnit;

class Connection final : public platform::DeviceConnection {
public:
    platform::Result<std::uint32_t> control(std::uint32_t code, std::span<const std::uint8_t> input,
                                            std::span<std::uint8_t> output) override
    {
        check(code == platform::kVendorRequestControlCode, "a control code other than 0x220004");
        check(input.size() == kRecordSize, "a request record that is not 82 bytes");
        // Recorded before the outcome is chosen, so a failed request counts as a request too.
        auto& call = gUnit.controls.emplace_back();
        call.record.assign(input.begin(), input.end());
        call.output = output.data();
        call.outputSize = output.size();
        if (gUnit.input == nullptr)
            return platform::Result<std::uint32_t>::failure("no unit");
        auto& in = *gUnit.input;
        // Once the input is used up this returns 0, so the remaining requests fail.
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return platform::Result<std::uint32_t>::failure("stalled");
        case 1: // an empty reply
            call.ok = true;
            return 0u;
        case 2: // claims what it may, but the input may hold fewer bytes
            call.claimed = static_cast<std::uint32_t>(in.ConsumeIntegralInRange<std::size_t>(0, output.size()));
            break;
        default: // claims anything
            call.claimed = in.ConsumeIntegral<std::uint32_t>();
            break;
        }
        // Capped at the output's size so that the copy below fits, and shorter still when the
        // input runs out. A claim of 100 on an 8-byte output puts at most 8 bytes, yet 100 is
        // returned.
        call.put = in.ConsumeBytes<std::uint8_t>(std::min<std::size_t>(call.claimed, output.size()));
        std::copy(call.put.begin(), call.put.end(), output.begin());
        call.ok = true;
        // Handed back unclamped: cutting it down to the output's size is the library's task, and
        // the checks measure exactly that.
        return call.claimed;
    }

    platform::Result<std::uint32_t> write(std::span<const std::uint8_t> bytes) override
    {
        auto& call = gUnit.writes.emplace_back();
        call.bytes.assign(bytes.begin(), bytes.end());
        if (gUnit.input == nullptr)
            return platform::Result<std::uint32_t>::failure("no unit");
        auto& in = *gUnit.input;
        switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: return platform::Result<std::uint32_t>::failure("refused");
        case 1: call.claimed = static_cast<std::uint32_t>(bytes.size()); break;
        // May be less or more than the block; codeDownload works out what each means for the
        // total.
        default: call.claimed = in.ConsumeIntegral<std::uint32_t>(); break;
        }
        call.ok = true;
        return call.claimed;
    }
};

class Backend final : public platform::DeviceBackend {
public:
    // The one path of the simulated unit: interfaces() lists it and open() returns null for any
    // other.
    static std::string path() { return "\\\\?\\fuzz#unit#" + platform::toString(kUnitClass); }

    std::vector<std::string> interfaces(const platform::Guid& interfaceClass) override
    {
        if (!(interfaceClass == kUnitClass))
            return {};
        return {path()};
    }
    std::unique_ptr<platform::DeviceConnection> open(const std::string& openPath) override
    {
        return openPath == path() ? std::make_unique<Connection>() : nullptr;
    }
};

// What the library should hold between calls.
struct Expected {
    std::optional<std::string> text;      // the success buffer; empty is no text
    std::optional<std::size_t> announced; // the file size of the last good SetCodeSize
};

std::vector<std::string> gJournal;
std::filesystem::path gFolder;
Expected gExpected;

std::string filePath(std::size_t size)
{
    return (gFolder / ("code-" + std::to_string(size))).string();
}

// A read that counts 0 bytes renders as an empty text, which is kept as no text, so that takeText
// then expects -1.
void storeExpected(std::string text)
{
    gExpected.text = text.empty() ? std::nullopt : std::optional(std::move(text));
}

// Checks a record the library built itself, as it stood before the unit answered. Value and index
// are compared by their low 16 bits, stored low byte first: 5000 is 0x1388, so r[2] is 0x88 and
// r[3] is 0x13.
void checkLibraryRecord(const std::vector<std::uint8_t>& r, std::uint8_t type, std::uint8_t request,
                        std::uint32_t value, std::uint32_t index, std::uint16_t length)
{
    check(r[0] == type && r[1] == request, "the record's type or request is not the command's");
    check((r[2] | r[3] << 8) == static_cast<int>(value & 0xFFFF), "the record's value is wrong");
    check((r[4] | r[5] << 8) == static_cast<int>(index & 0xFFFF), "the record's index is wrong");
    check((r[6] | r[7] << 8) == length, "the record's length is wrong");
    check(std::all_of(r.begin() + kDataOffset, r.begin() + 64, [](auto b) { return b == 0x01; }),
          "the data area of a built record is not all 0x01");
    check(std::all_of(r.begin() + 64, r.end(), [](auto b) { return b == 0; }),
          "the tail of a built record is not zero");
}

// The bytes a read renders: what the unit put, then the 0x01 fill, up to what may be counted.
std::vector<std::uint8_t> renderedBytes(const Unit::Control& call)
{
    const std::size_t count = std::min<std::size_t>(call.claimed, call.outputSize);
    // The fill matches the 0x01 bytes of a built record's data area, which stay where the unit put
    // nothing. With 8 bytes asked for, a claim of 100 and 3 bytes put, the result is those 3 bytes
    // and five of 0x01.
    std::vector<std::uint8_t> bytes(count, 0x01);
    std::copy_n(call.put.begin(), std::min(call.put.size(), count), bytes.begin());
    return bytes;
}

// Takes only the first decimal digit of each byte: 5, 0 and 123 give "501".
std::string digits(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (std::uint8_t b : bytes)
        text += std::to_string(b).front();
    return text;
}

// Writes the last byte first, two lower-case digits each: 23 05 0a 12 becomes "120a0523".
std::string hexReversed(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", *it);
        text += pair;
    }
    return text;
}

// Sends one record and compares the caller's memory before and after. The refusal of an overlong
// record is settled first, because the later checks assume one recorded request.
void generalMessage(FuzzedDataProvider& in)
{
    // Exactly 82 bytes of the heap, so that a byte read or written beyond it is caught.
    auto record = std::make_unique<std::uint8_t[]>(kRecordSize);
    const auto given = in.ConsumeBytes<std::uint8_t>(kRecordSize);
    std::copy(given.begin(), given.end(), record.get());
    if (in.ConsumeBool()) { // most records the program builds are within the limit
        // The remainder lies between 0 and 56. Left alone, a random 16-bit length would nearly
        // always be refused and the request path hardly tried.
        record[6] %= 57;
        record[7] = 0;
    }
    const std::vector<std::uint8_t> before(record.get(), record.get() + kRecordSize);
    const std::size_t length = std::size_t{record[6]} | std::size_t{record[7]} << 8;

    const int result = SendGeneralMessage(record.get());
    const std::vector<std::uint8_t> after(record.get(), record.get() + kRecordSize);
    if (length > 56) {
        check(result == -1, "a record longer than 56 bytes was accepted");
        check(gUnit.controls.empty(), "a record longer than 56 bytes was sent");
        check(after == before, "a refused record was changed");
        return;
    }
    check(gUnit.controls.size() == 1, "one record did not make exactly one request");
    const auto& call = gUnit.controls.front();
    check(call.record == before, "the caller's record was not sent unchanged");
    // The unit's bytes go straight into the caller's record, so an output of the wrong size could
    // overwrite the fields behind the data area.
    check(call.output == record.get() + kDataOffset && call.outputSize == length,
          "the output is not the record's data area at its length");
    check(result == (call.ok ? 0 : -1), "the result is not the request's outcome");
    // Read after a failed request as well: then its exact value is left open, but it must still
    // not exceed the length.
    const std::uint32_t count = get32(&after[kCountOffset]);
    check(count <= length, "the returned count exceeds the record's length");
    if (call.ok)
        check(count == std::min<std::uint32_t>(call.claimed, static_cast<std::uint32_t>(length)),
              "the returned count is not the claim clamped to the length");
    // Nothing but the count and the bytes the unit put may change.
    std::vector<std::uint8_t> expected = before;
    // Fits the data area because put never exceeds the output, whose size was just checked against
    // the length. After a failed request put is empty.
    std::copy(call.put.begin(), call.put.end(), expected.begin() + kDataOffset);
    // The count was judged above, so it is taken over from the result and the comparison covers
    // all the other bytes.
    std::copy_n(&after[kCountOffset], 4, expected.begin() + kCountOffset);
    check(after == expected, "the record changed beyond the count and the unit's bytes");
}

struct Command {
    std::int32_t code;
    bool read;
    std::uint8_t request;
    std::uint32_t index;
    std::uint16_t length;
    bool hex;
};

// Each of these codes makes one request. Code 14, the transfer, is handled before the lookup, and
// 12 is missing because that request goes out through SetCodeSize; as a code here it must be
// refused.
constexpr Command kCommands[] = {
    {0, true, 0, 0, 2, false},    {1, true, 1, 0, 2, false},   {2, true, 2, 0, 2, false},
    {3, true, 3, 0, 4, true},     {10, true, 10, 0, 8, false}, {11, false, 11, 0x12, 0, false},
    {13, false, 13, 0, 0, false},
};

void codeDownload(int result)
{
    // Any transfer uses up the announcement, even one that fails, so a second transfer needs a new
    // SetCodeSize.
    const std::optional<std::size_t> announced = std::exchange(gExpected.announced, std::nullopt);
    // An announced file of 0 bytes is treated like none: the result is -1 and nothing is written.
    if (!announced || *announced == 0) {
        check(result == -1 && gUnit.writes.empty(), "a transfer ran without a file announced, or of nothing");
        check(gJournal.empty(), "a transfer that wrote nothing posted a text");
        return;
    }
    std::size_t offset = 0;
    std::uint64_t total = 0;
    std::vector<std::string> posted;
    bool failed = false;
    for (const auto& write : gUnit.writes) {
        check(!failed, "a write followed a failed one");
        // The 5000-byte file goes out as blocks of 2048, 2048 and 904.
        const std::size_t block = std::min(kBlockSize, *announced - offset);
        check(write.bytes.size() == block, "a block is not 2048 bytes or the file's rest");
        for (std::size_t i = 0; i < block; ++i)
            check(write.bytes[i] == fileByte(offset + i), "a block does not hold the file's bytes");
        offset += block;
        if (!write.ok) {
            failed = true;
            // Goes on instead of leaving the loop, so that a further write runs into the check at
            // the top.
            continue;
        }
        // A claim beyond the block counts as the block. A short claim does not stop the transfer
        // but makes it fail in the end: if the second block of 5000 bytes claims 100, the texts
        // say 2048, 2148 and 3052, and the result is -1.
        total += std::min<std::uint64_t>(write.claimed, block);
        posted.push_back("Size: " + std::to_string(total));
    }
    check(failed || offset == *announced, "the transfer stopped before the file's end");
    check(gJournal == posted, "the progress texts are not the running totals of what fit");
    check(result == (!failed && total == *announced ? 0 : -1), "the transfer's result is wrong");
    // When no write succeeded, the text an earlier call left is still waiting and the model keeps
    // it.
    if (!posted.empty())
        gExpected.text.reset(); // each posted text was taken by the window
}

void deviceMessage(FuzzedDataProvider& in)
{
    // Reaches one code past either end of the known ones, so refusals are tried too.
    const std::int32_t code = in.ConsumeIntegralInRange<std::int32_t>(-1, 15);
    const int result = SendDeviceMessage(code, 0, nullptr);
    if (code == 14) {
        check(gUnit.controls.empty(), "the transfer made a request");
        codeDownload(result);
        return;
    }
    const auto command =
        std::find_if(std::begin(kCommands), std::end(kCommands), [code](const Command& c) { return c.code == code; });
    if (command == std::end(kCommands)) {
        check(result == -1 && gUnit.controls.empty(), "a code outside the table was not refused");
        return;
    }
    check(gUnit.controls.size() == 1, "a command did not make exactly one request");
    const auto& call = gUnit.controls.front();
    checkLibraryRecord(call.record, command->read ? 0xC0 : 0x40, command->request, 0, command->index, command->length);
    check(call.outputSize == command->length, "the output is not the read's length");
    check(result == (call.ok ? 0 : -1), "the result is not the request's outcome");
    // A write command leaves the success buffer alone, so an earlier text stays in the model.
    if (!command->read)
        return;
    // A failed read replaces whatever text was waiting with "Fail".
    if (!call.ok) {
        storeExpected("Fail");
        return;
    }
    const auto bytes = renderedBytes(call);
    storeExpected(command->hex ? hexReversed(bytes) : digits(bytes));
}

void codeSize(FuzzedDataProvider& in)
{
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        check(SetCodeSize("") == -1 && gUnit.controls.empty(), "an empty path was announced");
        return;
    }
    const std::size_t size = in.PickValueInArray(kFileSizes);
    const int result = SetCodeSize(filePath(size).c_str());
    check(gUnit.controls.size() == 1, "an announcement did not make exactly one request");
    const auto& call = gUnit.controls.front();
    // The size is split over two 16-bit fields, its low half in the value and its high half in the
    // index. All the files here are below 65536 bytes, so the index is 0.
    checkLibraryRecord(call.record, 0x40, 12, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size >> 16),
                       0);
    check(call.outputSize == 0, "the announcement asked for data");
    check(result == (call.ok ? 0 : -1), "the announcement's result is not the request's outcome");
    // Announcing the empty file stores 0, which is not the same as no announcement here but leads
    // codeDownload to the same refusal.
    if (call.ok)
        gExpected.announced = size; // a failed one keeps the earlier announcement
}

// Takes the waiting text as a caller would. The buffer is filled with a known byte first, so that
// anything written behind the terminator, or at all when there is no text, shows up.
void takeText()
{
    auto buffer = std::make_unique<char[]>(kTextBuffer);
    std::memset(buffer.get(), kUntouched, kTextBuffer);
    const int result = GetLastSuccessBuffer(buffer.get());
    const auto untouchedFrom = [&](std::size_t from) {
        return std::all_of(buffer.get() + from, buffer.get() + kTextBuffer,
                           [](char c) { return static_cast<std::uint8_t>(c) == kUntouched; });
    };
    if (!gExpected.text) {
        check(result == -1, "an empty success buffer handed out a text");
        check(untouchedFrom(0), "an empty take touched the caller's buffer");
        return;
    }
    const std::string& text = *gExpected.text;
    check(result == 0, "a waiting text was not handed out");
    // The length is compared first, which keeps memcmp and the terminator's index inside the
    // buffer.
    check(text.size() < kTextBuffer && std::memcmp(buffer.get(), text.data(), text.size()) == 0 &&
              buffer[text.size()] == '\0',
          "the text handed out is not the one left");
    check(untouchedFrom(text.size() + 1), "the take wrote behind the text's zero byte");
    // A take empties the buffer, so a second one must return -1. This comes last because text
    // refers to the string being dropped.
    gExpected.text.reset();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Only this target's unit: no USB, no simulated bus, and a reader mutex of its own.
    ::setenv("HALVORAN_USB_ID", "none", 1);
    ::unsetenv("HALVORAN_SIM_BUS");
    ::setenv("HALVORAN_MUTEX_SCOPE", ("general-message-fuzz-" + std::to_string(::getpid()) + "-").c_str(), 1);

    gFolder = std::filesystem::temp_directory_path() / ("halvoran-general-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(gFolder);
    // gFolder is constructed before this handler is registered, so it still exists when the
    // handler runs. An abort skips the handler, and the folder then stays behind.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gFolder, ignored);
    });
    for (std::size_t size : kFileSizes) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(fileByte(i));
        std::ofstream(filePath(size), std::ios::binary) << bytes;
    }

    platform::attachBackend(std::make_shared<Backend>());
    // Each text message is answered by taking the text, which empties the success buffer. That is
    // why codeDownload clears its expected text after a post.
    const auto window = platform::createWindow([](platform::WindowHandle, std::uint32_t message, platform::WParam,
                                                  platform::LParam) -> platform::MessageResult {
        char text[kTextBuffer];
        if (message == TETHRA_TEXT_MESSAGE && GetLastSuccessBuffer(text) == 0)
            gJournal.emplace_back(text);
        return 0;
    });
    // The open reads the identity on the library's thread; with no input each read fails.
    OpenDevice(window);
    const std::vector<std::string> opened{"Port Open OK", "Fail", "Fail", "Fail", "Fail"};
    // The texts start on another thread, so messages are dispatched until all five have arrived:
    // one for the open and one for each of the four failed reads.
    check(platform::dispatchUntil([&] { return gJournal.size() >= opened.size(); }, 10000) && gJournal == opened,
          "the unit was not opened");
    gJournal.clear();
    gUnit.controls.clear();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Start from an empty success buffer and no announced file.
    gUnit.input = nullptr;
    // Uses up any announced size. With no input the first write fails, so no progress text is
    // posted, and the take below then removes a text left by the last input. Otherwise a crash
    // could depend on earlier inputs and not repeat from its own.
    SendDeviceMessage(14, 0, nullptr);
    char drain[kTextBuffer];
    GetLastSuccessBuffer(drain);
    gExpected = {};

    FuzzedDataProvider in(data, size);
    gUnit.input = &in;
    // The bound keeps a long input from running on, and a step that uses up the last bytes still
    // finishes, on the provider's minimum values.
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        gUnit.controls.clear();
        gUnit.writes.clear();
        gJournal.clear();
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
        case 1: generalMessage(in); break;
        case 2: check(SendGeneralMessage(nullptr) == -1, "a null record was accepted"); break;
        case 3: deviceMessage(in); break;
        case 4: codeSize(in); break;
        default: takeText(); break;
        }
        // Only a transfer may post to the window; codeDownload has already compared the texts of
        // steps that wrote.
        if (gUnit.writes.empty())
            check(gJournal.empty(), "a text was posted outside a transfer");
    }
    // The provider ends with this function, and the clean-up calls at the start of the next input
    // need requests that fail.
    gUnit.input = nullptr;
    gUnit.controls.clear();
    gUnit.writes.clear();
    gJournal.clear();
    return 0;
}
