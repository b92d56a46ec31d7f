// Cleaning and converting a 100k-record answer against md5sum reading the same file, in one
// run. Prints our throughput over md5sum's; the target is at least 0.5.

#include "WebDownload.h"
#include "program_state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX supplies this list but leaves the declaration to the program. Passing it to posix_spawnp
// gives md5sum this process's own environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 100000;
constexpr int kRounds = 7;

// md5sum itself, without a shell in between.
bool runMd5sum(const std::string& file)
{
    // argv takes pointers to writable characters, so the name and the path are copied into strings
    // that outlive the spawn.
    std::string program = "md5sum";
    std::string path = file;
    char* argv[] = {program.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 goes to /dev/null in the child only, which keeps the digest line out of the
    // figures printed here.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The spawn result is tested first because pid is still 0 after a failed spawn, and waitpid(0)
    // would wait for any child of the process group.
    return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Takes a copy, so the caller's order of rounds survives the sort. Seven values give index 3; an
// empty vector has no element to return.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("halvoran-convert-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    updater::strTempFolder = folder.string() + "/";
    updater::strDownloadFile = "temps.pp";
    updater::strUnitDataFile = "tempsz.pp";

    std::string answer;
    for (int r = 0; r < kRecords; ++r) {
        for (int i = 0; i < 13; ++i) {
            // The remainder keeps each field within 0 to 255. Record 0 runs 0, 17, 34 up to 204,
            // and record 1 starts at 31.
            answer += std::to_string((r * 31 + i * 17) % 256);
            answer += i < 12 ? "," : "\r\n";
        }
    }
    const fs::path source = folder / "answer.txt";
    std::ofstream(source, std::ios::binary) << answer;

    std::vector<double> ours, reference;
    for (int round = 0; round < kRounds; ++round) {
        // Each round starts from a fresh copy of the answer, made before the clock starts so that
        // copying is not charged to us.
        fs::copy_file(source, folder / "temps.pp", fs::copy_options::overwrite_existing);
        auto start = Clock::now();
        const bool ok = updater::CleanAnswerFile() && updater::ConvertToUnitData();
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        // Thirteen fields become a record of 14 bytes, so 100000 records must give exactly 1400000
        // bytes. A fast but incomplete conversion ends the run here.
        if (!ok || fs::file_size(folder / "tempsz.pp") != static_cast<std::uintmax_t>(kRecords) * 14) {
            std::fprintf(stderr, "convert_bench: the conversion failed\n");
            return 1;
        }
        start = Clock::now();
        if (!runMd5sum(source.string())) {
            std::fprintf(stderr, "convert_bench: md5sum failed\n");
            return 1;
        }
        reference.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double oursMedian = median(ours);
    const double referenceMedian = median(reference);
    std::printf("clean and convert %d records (%.1f MB): %.2f ms (median of %d)\n", kRecords,
                static_cast<double>(answer.size()) / 1e6, oursMedian * 1e3, kRounds);
    std::printf("md5sum over the same answer:              %.2f ms\n", referenceMedian * 1e3);
    // Both sides handle the same answer, so the throughput ratio is the times turned over: 10 ms
    // for md5sum against 20 ms for us gives 0.5.
    std::printf("ratio: %.3f (target at least 0.5)\n", referenceMedian / oursMedian);
    const double megabytes = static_cast<double>(answer.size()) / 1e6;
    std::printf(
        "ratio convert %.0fMB/s %.0fMB/s %.3f >=0.5 cleaning and converting an answer against md5sum reading it\n",
        megabytes / oursMedian, megabytes / referenceMedian, referenceMedian / oursMedian);
    fs::remove_all(folder);
    return 0;
}
