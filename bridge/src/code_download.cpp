// Programming the unit: announce a file's length with request 12, then write the file in
// blocks of 2048 bytes, posting the running count after each block.

#include "device_port.h"

#include <fstream>
#include <vector>

namespace tethra {

namespace {

constexpr std::uint8_t kAnnounceLength = 12;

struct OpenedFile {
    std::ifstream stream;
    std::uint64_t length = 0;
};

std::optional<OpenedFile> OpenForReading(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    OpenedFile file;
    file.stream.open(path, std::ios::binary);
    if (!file.stream)
        return std::nullopt;
    file.stream.seekg(0, std::ios::end);
    const std::streamoff end = file.stream.tellg();
    file.stream.seekg(0, std::ios::beg);
    if (end < 0 || !file.stream)
        return std::nullopt;
    file.length = static_cast<std::uint64_t>(end);
    return file;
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
    for (std::uint64_t i = 0; i < blocks; ++i) {
        file->stream.read(reinterpret_cast<char*>(block.data()), kBlockSize);
        const auto got = static_cast<std::size_t>(file->stream.gcount());
        if (got == 0)
            return -1;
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
    return total == file->length ? 0 : -1;
}

} // namespace tethra
