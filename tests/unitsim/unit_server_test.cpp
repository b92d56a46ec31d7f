// The simulated unit on the bus: its announcement file, the frames it answers, and how it leaves
// the bus, on request or by itself.

#include "unit_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace unitsim {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const SerialBytes kSerial{0x17, 0x05, 0x41, 0x0c};

// The index bytes stay zero, and only the low byte of the length is stored, so callers must keep
// the length below 256.
Bytes record(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t length)
{
    Bytes r(SimulatedUnit::kRecordSize, 0);
    r[0] = type;
    r[1] = request;
    r[2] = static_cast<std::uint8_t>(value);
    r[3] = static_cast<std::uint8_t>(value >> 8);
    r[6] = static_cast<std::uint8_t>(length);
    return r;
}

// Field by field: a partial designated initializer draws a missing-initializer warning.
template <class Field, class Value>
Faults fault(Field Faults::*field, Value value)
{
    Faults faults;
    faults.*field = value;
    return faults;
}

// What the unit sends back for one frame. Status is 0 for success and 1 for a stall; the initial
// 0xFF is neither, so an unfilled answer cannot pass for one of them. For a request, count is the
// number of data bytes that follow; for a write, it is the number of bytes taken.
struct Answer {
    std::uint8_t status = 0xFF;
    std::uint32_t count = 0;
    Bytes data;
};

// A host that speaks the bus frames byte by byte, so the test sees exactly what the unit sends.
class RawHost {
public:
    // Does not fail the test when the connection is refused, since one test expects exactly that;
    // callers ask connected().
    explicit RawHost(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        const timeval timeout{5, 0}; // bounds every wait for an answer or for the end
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawHost() { ::close(fd_); }

    bool connected() const { return connected_; }

    // Sends one frame: the kind, the payload length in four bytes, low byte first, then the
    // payload. Ten bytes of kind 'W' start with 57 0A 00 00 00. Passing a length makes the header
    // claim a size that the payload does not have.
    void send(char kind, const Bytes& payload, std::optional<std::uint32_t> length = std::nullopt)
    {
        const std::uint32_t n = length.value_or(static_cast<std::uint32_t>(payload.size()));
        Bytes frame{static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
        frame.insert(frame.end(), payload.begin(), payload.end());
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it, SIGPIPE
        // would end the whole test program. The fatal assertion needs a function returning void,
        // and it leaves only this function, so control() and write() still go on to wait for an
        // answer.
        ASSERT_EQ(::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }

    // withData must match the kind of frame sent. The answer to a write has a count but no data
    // after it, so reading on would wait until the timeout. An answer cut short, a closed
    // connection and a timeout all give nullopt.
    std::optional<Answer> receive(bool withData)
    {
        std::uint8_t header[5];
        if (!receiveAll(header, sizeof header)) {
            return std::nullopt;
        }
        Answer answer;
        answer.status = header[0];
        answer.count = static_cast<std::uint32_t>(header[1] | header[2] << 8 | header[3] << 16 | header[4] << 24);
        if (withData) {
            answer.data.resize(answer.count);
            if (!receiveAll(answer.data.data(), answer.data.size())) {
                return std::nullopt;
            }
        }
        return answer;
    }

    std::optional<Answer> control(const Bytes& r)
    {
        send('C', r);
        return receive(true);
    }

    std::optional<Answer> write(const Bytes& bytes)
    {
        send('W', bytes);
        return receive(false);
    }

    // True when the unit closed the connection (rather than the wait timing out).
    bool closedByUnit()
    {
        // recv returns 0 only when the other side has closed in order and nothing is left to read;
        // a timeout or a reset gives -1. Answers must therefore be received first, or a leftover
        // byte makes this false.
        std::uint8_t byte;
        return ::recv(fd_, &byte, 1, 0) == 0;
    }

private:
    // TCP keeps no message boundaries, so one answer may arrive in pieces; the loop reads until
    // the size is reached. A size of zero succeeds without touching the socket, which suits
    // answers without data.
    bool receiveAll(std::uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::recv(fd_, data, size, 0);
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_;
    bool connected_ = false;
};

// Binary mode keeps image bytes as they are. A file that cannot be opened reads as an empty
// string.
std::string contentOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test its own temporary folder holding the bus folder and the image file, so
// announcements of the same name never meet across tests.
class UnitServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/halvoran-unit-server-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        bus_ = root_ / "bus" / "nested"; // plug() creates what is missing
    }
    void TearDown() override { fs::remove_all(root_); }

    // The bus folder, the unit's name, from which the announcement "alpha.unit" is made, and the
    // file for the programmed image.
    ServerOptions options() { return {bus_.string(), "alpha", (root_ / "image.bin").string()}; }

    fs::path root_;
    fs::path bus_;
};

TEST_F(UnitServerTest, PlugAnnouncesItsPortAndAnswersFrames)
{
    UnitServer server(std::make_shared<SimulatedUnit>(kSerial), options());
    std::string reason;
    ASSERT_TRUE(server.plug(&reason)) << reason;
    ASSERT_TRUE(server.plugged());

    EXPECT_EQ(contentOf(bus_ / "alpha.unit"), std::to_string(server.port()) + "\n");
    EXPECT_EQ(fs::status(bus_).permissions() & fs::perms::all, fs::perms::owner_all) << "a new bus folder is private";
    EXPECT_EQ(std::distance(fs::directory_iterator(bus_), fs::directory_iterator{}), 1)
        << "no temporary file is left beside the announcement";

    RawHost host(server.port());
    ASSERT_TRUE(host.connected());
    const auto serial = host.control(record(0xC0, 3, 0, 4));
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->status, 0);
    EXPECT_EQ(serial->data, Bytes(kSerial.begin(), kSerial.end()));

    const auto written = host.write(Bytes(10, 0x5A));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->status, 0);
    EXPECT_EQ(written->count, 10u);
    EXPECT_EQ(server.unit().image(), Bytes(10, 0x5A));

    // The frame itself is well formed and only its payload is too short, so the unit knows where
    // the next frame begins and can keep the connection.
    const auto stalled = host.control(Bytes(81, 0));
    ASSERT_TRUE(stalled) << "a record of the wrong length is stalled, not dropped";
    EXPECT_EQ(stalled->status, 1);
    EXPECT_EQ(stalled->count, 0u);
    EXPECT_TRUE(host.control(record(0xC0, 2, 0, 2))) << "the framing survives a stalled request";
}

TEST_F(UnitServerTest, UnplugRemovesTheAnnouncementAndClosesConnectionsAndCanPlugAgain)
{
    UnitServer server(std::make_shared<SimulatedUnit>(kSerial), options());
    ASSERT_TRUE(server.plug());
    // Kept now because port() returns 0 once the unit is unplugged, and the old port is tried
    // again below.
    const std::uint16_t port = server.port();
    RawHost host(port);
    // The exchange proves that the unit has accepted this connection before it is unplugged.
    ASSERT_TRUE(host.control(record(0xC0, 3, 0, 4)));

    server.unplug();
    EXPECT_FALSE(server.plugged());
    EXPECT_EQ(server.port(), 0);
    EXPECT_FALSE(fs::exists(bus_ / "alpha.unit"));
    EXPECT_TRUE(host.closedByUnit());
    // The listening socket is gone too, so a new connection to the old port is refused.
    EXPECT_FALSE(RawHost(port).connected());

    ASSERT_TRUE(server.plug());
    // The port is asked for again: the announcement must name the current one, not the one from
    // before.
    EXPECT_EQ(contentOf(bus_ / "alpha.unit"), std::to_string(server.port()) + "\n");
    RawHost again(server.port());
    const auto serial = again.control(record(0xC0, 3, 0, 4));
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->data.size(), 4u);
}

// A unit that unplugs itself while answering still delivers that answer, then leaves the bus.
TEST_F(UnitServerTest, UnitThatUnplugsItselfAnswersThenLeaves)
{
    struct Case {
        const char* why;
        Faults faults;
        char kind;
        Bytes payload;
        std::uint32_t expectedCount;
    };
    // Both cases count 4 for different reasons: the serial read returns four bytes of data, while
    // the write offers ten bytes and the unit takes four before it leaves.
    const Case cases[] = {
        {"after a request", fault(&Faults::unplugAfterRequest, 3), 'C', record(0xC0, 3, 0, 4), 4},
        {"after code bytes", fault(&Faults::unplugAfterCodeBytes, 4), 'W', Bytes(10, 1), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        UnitServer server(std::make_shared<SimulatedUnit>(kSerial, c.faults), options());
        ASSERT_TRUE(server.plug());
        // An idle second connection, to show that the unit closes every host's connection and not
        // just the one that set off the fault.
        RawHost other(server.port());
        ASSERT_TRUE(other.control(record(0xC0, 2, 0, 2))) << "taken by the unit, not waiting in the backlog";
        RawHost host(server.port());
        host.send(c.kind, c.payload);
        const auto answer = host.receive(c.kind == 'C');
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 0);
        EXPECT_EQ(answer->count, c.expectedCount);
        EXPECT_TRUE(host.closedByUnit());
        EXPECT_TRUE(other.closedByUnit());
        EXPECT_FALSE(server.plugged());
        EXPECT_FALSE(fs::exists(bus_ / "alpha.unit"));
    }
}

TEST_F(UnitServerTest, ProgrammedImageIsSavedWithoutBeingAsked)
{
    UnitServer server(std::make_shared<SimulatedUnit>(kSerial), options());
    ASSERT_TRUE(server.plug());
    RawHost host(server.port());
    // Announces six bytes; the next command starts the image.
    ASSERT_TRUE(host.control(record(0x40, 12, 6, 0)));
    ASSERT_TRUE(host.control(record(0x40, 13, 0, 0)));
    ASSERT_TRUE(host.write(Bytes{1, 2, 3}));
    EXPECT_FALSE(fs::exists(root_ / "image.bin")) << "not complete yet";
    // Brings the image to 3 + 3 = 6 bytes. The file is checked as soon as the answer is in, so
    // saving must be finished before the unit answers.
    ASSERT_TRUE(host.write(Bytes{4, 5, 6}));
    EXPECT_EQ(contentOf(root_ / "image.bin"), std::string("\1\2\3\4\5\6", 6));

    // The announced length is still six, so one byte does not complete the new image and nothing
    // is saved by itself. saveImage() writes the partial image and replaces the six bytes saved
    // before.
    ASSERT_TRUE(host.control(record(0x40, 13, 0, 0)));
    ASSERT_TRUE(host.write(Bytes{7}));
    EXPECT_TRUE(server.saveImage());
    EXPECT_EQ(contentOf(root_ / "image.bin"), "\7");
}

TEST_F(UnitServerTest, SaveImageWithoutAFileFails)
{
    UnitServer server(std::make_shared<SimulatedUnit>(kSerial), {bus_.string(), "alpha", ""});
    EXPECT_FALSE(server.saveImage());
}

TEST_F(UnitServerTest, FramesOfNoHostDropTheConnectionOnly)
{
    UnitServer server(std::make_shared<SimulatedUnit>(kSerial), options());
    ASSERT_TRUE(server.plug());
    RawHost unknownKind(server.port());
    unknownKind.send('X', {});
    EXPECT_TRUE(unknownKind.closedByUnit());
    RawHost hugeLength(server.port());
    // Claims 2,147,483,647 bytes and sends none. The unit has to refuse on the header alone; if it
    // waited for the payload, the host's five-second timeout would make the check fail.
    hugeLength.send('W', {}, 0x7FFFFFFF);
    EXPECT_TRUE(hugeLength.closedByUnit());

    RawHost good(server.port());
    EXPECT_TRUE(good.control(record(0xC0, 3, 0, 4))) << "the unit still serves other hosts";
    EXPECT_TRUE(server.plugged());
}

TEST_F(UnitServerTest, InvalidNamesAreRefused)
{
    // The name becomes a file name in the bus folder, so a separator or ".." would lead out of it.
    // Spaces and non-ASCII letters are refused as well, and the reason has to mention the name.
    for (const char* name : {"", "a/b", "..", "two words", "caf\xc3\xa9"}) {
        UnitServer server(std::make_shared<SimulatedUnit>(kSerial), {bus_.string(), name, ""});
        std::string reason;
        EXPECT_FALSE(server.plug(&reason)) << name;
        EXPECT_NE(reason.find("name"), std::string::npos) << reason;
    }
    // Hyphens, underscores, digits and a dot inside the name are all allowed.
    EXPECT_TRUE(isValidUnitName("unit-0c410517_v1.2"));
}

} // namespace
} // namespace unitsim
