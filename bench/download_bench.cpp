// DownloadFile fetching a 20 MB answer from the in-process reference server, against the curl
// command fetching the same address in the same run. Prints the ratio of the throughputs; the
// download should reach at least 0.9 of curl's.

#include "WebDownload.h"
#include "program_state.h"
#include "run_surface.h"

#include "update_server.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Handed to curl at the spawn, so the no_proxy value set in main reaches it and the local address
// is fetched directly.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kAnswerSize = 20 * 1024 * 1024;
constexpr int kRounds = 15;
// Names the answer file in the server's folder and also goes into the request address, so the two
// have to agree.
constexpr char kSerial[] = "12A0523";

// The window as cheap as it can be: the figures go nowhere and waits return at once.
class NoWindow final : public updater::RunSurface {
public:
    void setStatus(const std::string&) override {}
    void setProgress(float value) override { progress_ = value; }
    float progress() const override { return progress_; }
    void pump() override {}
    void waitMilliseconds(std::uint32_t) override {}
    void showMessage(const updater::MessageBoxRequest&) override {}
    void showMessageWindow(const std::string&) override {}
    void notify(const std::string&) override {}
    // The interface promises that this call does not return, so it leaves the process at once,
    // without running the clean-up at the end of main.
    [[noreturn]] void endProgram(int exitCode) override { std::exit(exitCode); }

private:
    float progress_ = 0;
};

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Sorts its own copy. With 15 rounds the result is element 7, so a few slow rounds on either side
// do not move it. The vector must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool fetchWithCurl(const std::string& url, const std::string& file)
{
    std::vector<std::string> words{"curl", "-s", "-o", file, url};
    std::vector<char*> argv;
    // One place more than there are words, for the null pointer that ends an argument list.
    argv.reserve(words.size() + 1);
    for (auto& word : words) {
        // These pointers lead into the strings of words, which must stay unchanged and alive until
        // the spawn has returned.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so anything but 0 means there is no child to
    // wait for.
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Without its -f option curl also exits with 0 when the server answers with an HTTP error, so
    // this result alone does not prove the answer arrived. The size check in main covers that
    // case.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main()
{
    // A writable array and not a string literal, because mkdtemp puts the chosen name over the six
    // X characters in place.
    char pattern[] = "/tmp/halvoran-download-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    fs::create_directory(root / "answers");
    {
        std::string answer;
        answer.reserve(kAnswerSize);
        // A line is 31 bytes, so the loop stops after 676501 lines with 20971531 bytes. The resize
        // below cuts the 11 bytes too many, which leaves the last line incomplete but the size
        // exact.
        while (answer.size() < kAnswerSize) {
            answer += "1,2,3,4,5,6,7,8,9,10,11,12,13\r\n";
        }
        answer.resize(kAnswerSize);
        std::ofstream(root / "answers" / (std::string(kSerial) + ".txt"), std::ios::binary) << answer;
    }
    ::setenv("HALVORAN_REGISTRY", (root / "registry.reg").c_str(), 1);
    ::setenv("HALVORAN_REGISTRY_DEFAULT", (root / "no-default.reg").c_str(), 1);
    ::setenv("no_proxy", "127.0.0.1", 1);

    updateserver::ServerOptions options;
    options.salt = "a-salt-for-the-benchmark";
    options.answers.folder = (root / "answers").string();
    updateserver::UpdateServer server(std::move(options));
    std::string reason;
    if (!server.start(&reason)) {
        std::fprintf(stderr, "cannot start the server: %s\n", reason.c_str());
        return 1;
    }
    const std::string url = server.requestUrl(kSerial);
    const std::string ours = (root / "ours.pp").string();
    const std::string theirs = (root / "curl.pp").string();

    NoWindow window;
    // The surface is passed by address, so window has to live through all the rounds. It is taken
    // out again with a null pointer after the loop.
    updater::SetSurface(&window);
    std::vector<double> ourTimes;
    std::vector<double> curlTimes;
    int status = 0;
    // A failed round only sets status and ends the loop, so the server is still stopped and the
    // folder removed before main returns.
    for (int round = 0; round < kRounds && status == 0; ++round) {
        // The expected size is the answer's, so no paced count adds to the time.
        updater::lngFileSize = static_cast<std::int32_t>(kAnswerSize);
        // Set afresh in each round, so no download starts from a flag that an earlier one may have
        // changed.
        updater::blnUpdateOK = updater::True;
        bool downloaded = false;
        bool fetched = false;
        // The clock covers the call alone. The result goes into a variable outside the lambda, to
        // be judged once both sides have run.
        const auto ourRound = [&] {
            const auto start = Clock::now();
            downloaded = updater::DownloadFile(url, ours);
            ourTimes.push_back(seconds(Clock::now() - start));
        };
        const auto curlRound = [&] {
            const auto start = Clock::now();
            fetched = fetchWithCurl(url, theirs);
            curlTimes.push_back(seconds(Clock::now() - start));
        };
        // Taking turns at going first keeps whatever the first of a pair pays off one side.
        if (round % 2 == 0) {
            // Rounds 0, 2 and so on up to 14 come here, so we go first eight times and curl seven
            // times.
            ourRound();
            curlRound();
        } else {
            curlRound();
            ourRound();
        }

        // The order matters: file_size throws for a file that does not exist, so the sizes are
        // asked only after both sides report success. Lengths are compared, not contents.
        if (!downloaded || !fetched || fs::file_size(ours) != kAnswerSize || fs::file_size(theirs) != kAnswerSize) {
            std::fprintf(stderr, "round %d: a download came out wrong\n", round);
            status = 1;
        }
    }
    updater::SetSurface(nullptr);
    server.stop();
    fs::remove_all(root);
    if (status != 0) {
        return status;
    }

    const double megabytes = static_cast<double>(kAnswerSize) / (1024 * 1024);
    const double ourTime = median(ourTimes);
    const double curlTime = median(curlTimes);
    std::printf("answer: %.0f MB, %d rounds, medians\n", megabytes, kRounds);
    std::printf("DownloadFile: %.1f ms (%.0f MB/s)\n", ourTime * 1000, megabytes / ourTime);
    std::printf("curl -s -o:   %.1f ms (%.0f MB/s, process start included)\n", curlTime * 1000, megabytes / curlTime);
    // Equal sizes let the times stand for the throughputs: curl at 18 ms against 20 ms for
    // DownloadFile gives 0.90, just on target.
    std::printf("ratio: %.2f (target at least 0.9)\n", curlTime / ourTime);
    std::printf("ratio download %.0fMB/s %.0fMB/s %.3f >=0.9 DownloadFile against curl fetching the same 20 MB\n",
                megabytes / ourTime, megabytes / curlTime, curlTime / ourTime);
    return 0;
}
