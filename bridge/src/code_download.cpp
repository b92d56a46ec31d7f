// Programming the unit: announce a file's length with request 12, then write the file in
// blocks of 2048 bytes, posting the running count after each block.

#include "device_port.h"

#include "platform/files.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tethra {

namespace {

constexpr std::uint8_t kAnnounceLength = 12;

struct OpenedFile {
    platform::WorkingFile file;
    std::uint64_t length = 0;
};

// Never through a link put in the file's place, nor held up by a pipe there; only a plain file
// whose length can be read and announced whole in the 32 bits request 12 carries.
std::optional<OpenedFile> OpenForReading(const std::string& path)
{
    OpenedFile opened{platform::openFileForReading(path)};
    if (!opened.file)
        return std::nullopt;
    const auto length = opened.file.size();
    if (!length || *length > UINT32_MAX)
        return std::nullopt;
    opened.length = *length;
    return opened;
}

} // namespace

int DeviceChannel::PrepareCodeDownload(const char* path)
{
    const auto file = OpenForReading(path);
    if (!file)
        return -1;
    const auto length = static_cast<std::uint32_t>(file->length);
    if (SendVendorCommand(kAnnounceLength, length & 0xFFFF, length >> 16) != 0)
        return -1;
    codePath_ = path;
    codeLength_ = length;
    return 0;
}

int DeviceChannel::SendCodeFile()
{
    auto file = OpenForReading(codePath_);
    if (!file)
        return -1;
    if (file->length != codeLength_)
        return -1;

    const std::uint64_t blocks = std::max<std::uint64_t>(1, (file->length + kBlockSize - 1) / kBlockSize);
    std::vector<std::uint8_t> block(kBlockSize);
    std::uint64_t total = 0;
    std::uint64_t owed = codeLength_;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        // Never beyond the length announced, however much more the file turns out to hold.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, owed));
        std::size_t got = 0;
        while (got < want) {
            const auto read = file->file.read(std::span(reinterpret_cast<char*>(block.data()) + got, want - got));
            if (!read)
                return -1;
            if (*read == 0)
                break;
            got += *read;
        }
        if (got == 0)
            return -1;
        owed -= got;
        const auto written = [&] {
            std::lock_guard lock(requestLock_);
            return platform::writeDevice(port_.deviceHandle(), std::span(block.data(), got));
        }();
        if (!written)
            return -1;
        // A short write is not repeated: the rest of the block is lost and the total tells.
        total += std::min<std::uint64_t>(written.value(), got);
        PostNotification("Size: " + std::to_string(total));
    }
    // A file that holds more than it said when announced is not the file announced.
    char beyond = 0;
    const auto more = file->file.read(std::span(&beyond, 1));
    if (!more || *more != 0)
        return -1;
    return total == file->length ? 0 : -1;
}

} // namespace tethra
