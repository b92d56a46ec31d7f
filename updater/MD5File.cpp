// The file digests of the MD5 class.

#include "MD5.h"

#include "MD5Transform.h"
#include "run_surface.h"
#include "updater_error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace updater {

namespace {

// The file is read in chunks of whole 64-byte records. The interface is let to process its
// messages around the transform of each chunk rather than of each record: 1024 records take
// well under a millisecond, so the interface stays as lively while a pump per record would
// cost more than the transform itself.
constexpr std::size_t kRecordsPerChunk = 1024;
constexpr std::size_t kChunkBytes = 64 * kRecordsPerChunk;

constexpr std::int32_t kFileAccessError = 75;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The runtime's own numbers and texts for a file that cannot be used.
[[noreturn]] void RaiseFileError(int error)
{
    switch (error) {
    case ENOENT: throw UpdaterError(kFileNotFoundError, "File not found");
    case ENOTDIR:
    case ENAMETOOLONG: throw UpdaterError(kPathNotFoundError, "Path not found");
    case EACCES:
    case EPERM: throw UpdaterError(kPermissionDeniedError, "Permission denied");
    default: throw UpdaterError(kFileAccessError, "Path/File access error");
    }
}

File OpenForReading(const std::string& path)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
#ifdef _WIN32
        // The C runtime says ENOENT for a missing folder along the path as well; the system's
        // own error (ERROR_PATH_NOT_FOUND) tells the two apart.
        constexpr unsigned long kSystemPathNotFound = 3;
        if (errno == ENOENT && _doserrno == kSystemPathNotFound) {
            RaiseFileError(ENOTDIR);
        }
#endif
        RaiseFileError(errno);
    }
    return file;
}

} // namespace

std::string MD5::DigestFileToHexStr(const std::string& FileName)
{
    DigestFile(FileName);
    MD5Final();
    return GetValues();
}

std::string MD5::DigestFileAndStrToHex(const std::string& FileName, const std::string& SourceString)
{
    DigestFile(FileName);
    FeedText(SourceString);
    MD5Final();
    return GetValues();
}

void MD5::DigestFile(const std::string& FileName)
{
    const File file = OpenForReading(FileName);
    MD5Init();

    std::vector<std::uint8_t> chunk(kChunkBytes);
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (got < chunk.size() && std::ferror(file.get())) {
            // A folder opens for reading on some systems and fails only here.
            throw UpdaterError(kFileAccessError, "Path/File access error");
        }
        const std::size_t records = got / 64;
        const std::size_t rest = got % 64;
        AddToByteCount(static_cast<std::int32_t>(got));
        if (records > 0) {
            Surface().pump();
            MD5TransformBlocks(state_, chunk.data(), records);
            Surface().pump();
        }
        if (got < chunk.size()) {
            // Only the end of the file gives a short read; its partial record stays at the
            // start of the block buffer for MD5Final.
            std::memcpy(block_.data(), chunk.data() + records * 64, rest);
            break;
        }
    }
}

} // namespace updater
