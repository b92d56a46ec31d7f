#pragma once

// The unit's behaviour, without any transport: what it answers to each vendor request record
// and to code writes, with faults that can be switched on. The bus server and the in-process
// test double both stand on it.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace unitsim {

// The four bytes request 3 returns, least significant first.
using SerialBytes = std::array<std::uint8_t, 4>;

// "12A0523" (the printed form) or "0c410517" (the eight hex digits the library renders). The
// printed form's character is one UTF-8 character of the ANSI code page, Windows-1252 with
// U+0081, U+008D, U+008F, U+0090 and U+009D for the bytes of those numbers, as the program
// shows it; or one byte that is no UTF-8 character, taken as it is.
std::optional<SerialBytes> parseSerial(std::string_view text);
// The eight hex digits the library renders for these bytes, most significant first.
std::string hexSerial(const SerialBytes& serial);

struct Faults {
    std::optional<int> failRequest;                    // this request number always stalls
    std::optional<int> emptyReply;                     // this request number is answered with no data
    bool shortWrites = false;                          // each write takes only half its bytes
    std::optional<std::uint64_t> unplugAfterCodeBytes; // unplug once this many code bytes came in
    std::optional<int> unplugAfterRequest;             // unplug right after answering this request
};

struct ControlReply {
    bool ok = false;
    std::vector<std::uint8_t> data; // for a read: at most the record's length field
};

struct WriteReply {
    bool ok = false;
    std::uint32_t taken = 0;
};

class SimulatedUnit {
public:
    static constexpr std::size_t kRecordSize = 82;

    explicit SimulatedUnit(SerialBytes serial, Faults faults = {});

    // One vendor request record of 82 bytes.
    ControlReply control(std::span<const std::uint8_t> record);
    WriteReply write(std::span<const std::uint8_t> bytes);

    void unplug();
    // Back on the bus after unplugging itself: the unplug faults count from here again.
    void plugIn();
    bool unplugged() const;

    // The code bytes written since the last request 13.
    std::vector<std::uint8_t> image() const;
    // The length announced with request 12.
    std::uint32_t announcedLength() const;
    bool erased() const;

    // Every request and write, as one readable line, to this sink.
    void setLogger(std::function<void(const std::string&)> logger);
    // Called once, outside the unit's lock, when the unit unplugs itself or is unplugged.
    void setUnplugHandler(std::function<void()> handler);
    // Called, outside the unit's lock, when the image reaches the announced length.
    void setProgrammedHandler(std::function<void(const std::vector<std::uint8_t>&)> handler);

    static constexpr std::array<std::uint8_t, 2> kRequest0Reply{2, 1};
    static constexpr std::array<std::uint8_t, 2> kRequest1Reply{1, 0};

private:
    void log(const std::string& line) const;

    mutable std::mutex mutex_;
    SerialBytes serial_;
    Faults faults_;
    bool unplugged_ = false;
    bool erased_ = false;
    std::uint32_t announcedLength_ = 0;
    std::uint64_t codeBytes_ = 0;
    std::vector<std::uint8_t> image_;
    std::function<void(const std::string&)> logger_;
    std::function<void()> onUnplug_;
    std::function<void(const std::vector<std::uint8_t>&)> onProgrammed_;
};

} // namespace unitsim
