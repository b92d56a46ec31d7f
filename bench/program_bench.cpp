// Programming 1 MiB into a simulated unit through the library, against the same 2048-byte
// framed writes sent over the same kind of socket in a bare loop. Prints the ratio of the two
// times; the library should cost at most 1.2 times the bare loop.

#include "device_port.h"
#include "unit_server.h"

#include "platform/device_backend.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kImageSize = 1 << 20;
constexpr int kRounds = 7;

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed connection into an error result instead of a SIGPIPE that would end the
// benchmark.
bool sendAll(int fd, const void* data, std::size_t size)
{
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// TCP keeps no message boundaries, so a reply may arrive in pieces. A result of 0 means the other
// end has closed, which counts as failure because bytes are still due.
bool receiveAll(int fd, void* data, std::size_t size)
{
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The same frames the library's writes become, with nothing else around them.
double bareLoop(std::uint16_t port, const std::vector<std::uint8_t>& image)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Header and data go out in separate sends. Without TCP_NODELAY the system may hold back the
    // second until the first is acknowledged, and that delay would make the bare loop look slow.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Started after connecting, so only the framed writes and their replies are timed.
    const auto start = Clock::now();
    for (std::size_t offset = 0; offset < image.size(); offset += tethra::kBlockSize) {
        const std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::size_t>(tethra::kBlockSize, image.size() - offset));
        // The letter W, then the length with its lowest byte first: 2048 is 0x800 and goes out as
        // 00 08 00 00.
        std::uint8_t header[5] = {'W', static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                  static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
        // Every block waits for its five-byte reply, whose first byte must be 0, before the next
        // is sent. An image of 1 MiB therefore costs 512 round trips.
        std::uint8_t reply[5];
        if (!sendAll(fd, header, sizeof header) || !sendAll(fd, image.data() + offset, n) ||
            !receiveAll(fd, reply, sizeof reply) || reply[0] != 0) {
            ::close(fd);
            // No real duration is negative, so main can tell a failure by the sign.
            return -1;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return seconds;
}

} // namespace

int main()
{
    const auto folder = std::filesystem::temp_directory_path() / ("halvoran-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "bus");
    std::vector<std::uint8_t> image(kImageSize);
    // The second term grows by one every 512 bytes. Byte 0 is 0 and byte 512 is 1, so neighbouring
    // blocks differ and a swapped pair would show in the comparison.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    const auto file = (folder / "tempsz.pp").string();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    // The unit is shared with the server, and this pointer lets main look at the image the unit
    // ends up with.
    auto unit = std::make_shared<unitsim::SimulatedUnit>(*unitsim::parseSerial("12A0523"));
    unitsim::UnitServer server(unit, {(folder / "bus").string(), "bench", ""});
    std::string reason;
    if (!server.plug(&reason)) {
        std::fprintf(stderr, "program_bench: cannot start the unit: %s\n", reason.c_str());
        return 1;
    }
    // It names the same bus folder as the server above, which is where the library's side and the
    // simulated unit meet.
    auto bus = platform::makeSimulatedBus({(folder / "bus").string(), false});
    platform::attachBackend(bus);

    std::size_t posted = 0;
    // Declared ahead of the window because the callback captures it by reference. It stays null
    // until the window exists, hence the test in the callback.
    std::unique_ptr<tethra::DevicePort> port;
    const auto window = platform::createWindow([&](platform::WindowHandle, std::uint32_t message, platform::WParam,
                                                   platform::LParam) -> platform::MessageResult {
        char buffer[30];
        if (message == tethra::kTextMessage && port && port->channel().TakeText(buffer) == 0)
            ++posted;
        return 0;
    });
    port = std::make_unique<tethra::DevicePort>();
    port->OpenDevice(window);
    // Waits for five texts and for the reader to finish, so that work left over from opening the
    // unit does not run into the first timed round.
    if (!platform::dispatchUntil([&] { return posted >= 5 && !port->channel().readerRunning(); }, 10000)) {
        std::fprintf(stderr, "program_bench: the unit was not opened\n");
        return 1;
    }

    std::vector<double> library, bare;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        // PrepareCodeDownload has to come first: it stores the path and length that SendCodeFile
        // works from. It announces 1 MiB, 0x100000, as a low half of 0 and a high half of 16. A
        // step that fails stops the ones after it.
        const bool ok = port->channel().PrepareCodeDownload(file.c_str()) == 0 &&
            port->channel().DispatchDeviceMessage(13) == 0 && port->channel().DispatchDeviceMessage(14) == 0;
        library.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        // The whole image is compared, outside the measured time, so a round that lost bytes
        // cannot count as a fast one.
        if (!ok || unit->image() != image) {
            std::fprintf(stderr, "program_bench: programming through the library failed\n");
            return 1;
        }
        const double seconds = bareLoop(server.port(), image);
        if (seconds < 0) {
            std::fprintf(stderr, "program_bench: the bare loop failed\n");
            return 1;
        }
        bare.push_back(seconds);
    }
    std::sort(library.begin(), library.end());
    std::sort(bare.begin(), bare.end());
    // The vectors were sorted in place. Both hold exactly seven times here, as a failed round
    // leaves main earlier, so index 3 is the middle.
    const double libraryMedian = library[kRounds / 2];
    const double bareMedian = bare[kRounds / 2];
    std::printf("program 1 MiB through the library: %.2f ms (median of %d)\n", libraryMedian * 1e3, kRounds);
    std::printf("the same framed writes, bare loop:  %.2f ms\n", bareMedian * 1e3);
    // Here a lower figure is better, as it is our time over the bare one: 12 ms against 10 ms
    // gives 1.2.
    std::printf("ratio: %.3f (target at most 1.2)\n", libraryMedian / bareMedian);
    std::printf(
        "ratio program %.2fms %.2fms %.3f <=1.2 programming 1 MiB through the library against the bare write loop\n",
        libraryMedian * 1e3, bareMedian * 1e3, libraryMedian / bareMedian);

    // The port goes before the window whose handle it was given. Should the callback still run, it
    // finds a null port and does nothing.
    port.reset();
    platform::destroyWindow(window);
    platform::detachBackend(bus);
    server.unplug();
    std::filesystem::remove_all(folder);
    return 0;
}
