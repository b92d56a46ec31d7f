// The file digest against the system's md5sum over the same 64 MiB file, in the same run.
// Prints the ratio of our throughput to md5sum's; ours should be at least 0.8 of it.

#include "MD5.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// 67108864 bytes, a whole number of the 1 MiB chunks that WriteFile writes, so the file comes out
// at exactly this size.
constexpr std::size_t kFileSize = 64u << 20;
constexpr int kRounds = 5;

std::string WriteFile(const std::filesystem::path& path)
{
    // A fixed seed gives the same file contents in every run.
    std::mt19937_64 generator(1321);
    // 131072 numbers of 8 bytes make 1 MiB, so 64 passes of the loop below fill the file.
    std::vector<std::uint64_t> chunk(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < kFileSize; written += chunk.size() * 8) {
        std::generate(chunk.begin(), chunk.end(), generator);
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
    }
    return path.string();
}

// md5sum's digest of the file, read from its output; the empty text when it fails.
std::string RunMd5sum(const std::string& file)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return "";
    }
    // These actions run in the child before md5sum starts: the pipe's write end becomes its
    // standard output, and the read end, which only the parent uses, is closed.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::string program = "md5sum";
    std::string argument = file;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, "md5sum", &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);

    std::string output;
    char buffer[256];
    // Read returns 0 only when every write end is closed. The parent has closed its own by now,
    // and the child's go when it exits; with the parent's still open this loop would never end.
    // Reading before waitpid also means the child cannot get stuck on a full pipe.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    // A failed spawn is caught first, since there is then no child to wait for.
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "";
    }
    // md5sum prints the digest before the file name, and 128 bits take 32 hexadecimal digits.
    return output.substr(0, 32);
}

// The digest call and the storing of its text both fall inside the measured time. The callable
// must return something a string can take.
template <typename Digest>
double Seconds(Digest digest, std::string& result)
{
    const auto start = Clock::now();
    result = digest();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Works on a copy and returns element 2 of the five rounds. At least one value is required.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string Upper(std::string text)
{
    for (char& c : text) {
        // toupper is defined only for unsigned char values and EOF, so a plain char that may be
        // negative is converted first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

int main()
{
    const auto folder = std::filesystem::temp_directory_path() / ("halvoran-md5-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = WriteFile(folder / "data");

    // Both read the file from the page cache: one untimed read first.
    const std::string reference = RunMd5sum(file);
    updater::MD5 md5;
    std::vector<double> ours;
    std::vector<double> theirs;
    std::string ourDigest;
    std::string theirDigest;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(Seconds([&] { return md5.DigestFileToHexStr(file); }, ourDigest));
        // This time includes starting the process and reading its output through the pipe, which
        // our side does not have.
        theirs.push_back(Seconds([&] { return RunMd5sum(file); }, theirDigest));
    }
    std::filesystem::remove_all(folder);

    // Tested before the comparison, so a missing md5sum is reported as such and not as a wrong
    // digest.
    if (reference.empty() || theirDigest.empty()) {
        std::fprintf(stderr, "md5_bench: md5sum did not run\n");
        return 1;
    }
    // md5sum writes small letters, while our digest is expected in capitals. The figures count
    // only if the untimed run and the last timed round both agree with ours.
    if (Upper(theirDigest) != ourDigest || Upper(reference) != ourDigest) {
        std::fprintf(stderr, "md5_bench: digests differ: ours %s, md5sum %s\n", ourDigest.c_str(), theirDigest.c_str());
        return 1;
    }
    const double ourMedian = Median(ours);
    const double theirMedian = Median(theirs);
    const double mebibytes = static_cast<double>(kFileSize) / (1 << 20);
    std::printf("digest 64 MiB, DigestFileToHexStr: %.1f ms, %.0f MiB/s (median of %d)\n", ourMedian * 1e3,
                mebibytes / ourMedian, kRounds);
    std::printf("digest 64 MiB, md5sum:             %.1f ms, %.0f MiB/s\n", theirMedian * 1e3, mebibytes / theirMedian);
    // Time against time over one file: 100 ms for md5sum and 125 ms for ours give 0.8.
    std::printf("ratio: %.3f (target at least 0.8)\n", theirMedian / ourMedian);
    std::printf("ratio md5 %.0fMiB/s %.0fMiB/s %.3f >=0.8 the file digest against md5sum over 64 MiB\n",
                mebibytes / ourMedian, mebibytes / theirMedian, theirMedian / ourMedian);
    return 0;
}
