// One whole update run for a 100 KB answer, in this process: the main window's logic on plain
// controls whose clock only moves when the program waits, so that the designed waits (1 s, 2 s,
// 1 s, 10 x 200 ms, 7 s) cost nothing and what is left is the work: the request, the download
// from the reference server, the cleaning and conversion, the erase and the programming of a
// simulated unit through the real library over the simulated bus. Prints the wall time of each
// run; the target is at most 150 ms.

#include "fake_controls.h"

#include "program_state.h"
#include "unit_server.h"
#include "update_server.h"

#include "platform/messages.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSalt = "BenchSaltOfTwentyThree!";
// Some 48 bytes a line: 2100 lines make about 100 KB.
constexpr unsigned kAnswerLines = 2100;
constexpr int kRounds = 7;
// What one run may cost once its designed waits are taken out.
constexpr double kBudgetMs = 150;
constexpr const char* kSuccess = "status: Download complete, please disconnect the Halvoran from the PC. "
                                 "The software will close automatically. ";

bool said(const std::vector<std::string>& trace, const std::string& line)
{
    return std::find(trace.begin(), trace.end(), line) != trace.end();
}

} // namespace

int main()
{
    const fs::path folder = fs::temp_directory_path() / ("halvoran-update-run-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "bus");
    fs::create_directories(folder / "work");
    std::ofstream(folder / "registry.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n"
                                              "\"Language\"=dword:00000000\n\"FileSize\"=dword:0001d4c0\n";

    updateserver::ServerOptions serverOptions;
    serverOptions.salt = kSalt;
    serverOptions.answers.generateLines = kAnswerLines;
    updateserver::UpdateServer server(std::move(serverOptions));
    std::string reason;
    if (!server.start(&reason)) {
        std::fprintf(stderr, "update_run_bench: the update server did not start: %s\n", reason.c_str());
        return 1;
    }
    const std::size_t answerSize = updateserver::generatedAnswer("12A0523", kAnswerLines).size();

    // Read by the platform layer and the program at their first use, so set before either.
    ::setenv("HALVORAN_SIM_BUS", (folder / "bus").c_str(), 1);
    ::setenv("HALVORAN_REGISTRY", (folder / "registry.reg").c_str(), 1);
    ::setenv("HALVORAN_WORK_DIR", (folder / "work").c_str(), 1);
    ::setenv("HALVORAN_UPDATE_URL", server.address().c_str(), 1);
    ::setenv("HALVORAN_REQUEST_SALT", kSalt, 1);
    ::setenv("HALVORAN_MUTEX_SCOPE", ("update-run-bench-" + std::to_string(::getpid()) + "-").c_str(), 0);

    auto model = std::make_shared<unitsim::SimulatedUnit>(*unitsim::parseSerial("12A0523"), unitsim::Faults{});
    unitsim::UnitServer unit(model, {(folder / "bus").string(), "bench", ""});

    int status = 0;
    {
        testsupport::FakeForm fake;
        fake.form.Form_Load();
        auto& controls = fake.controls;
        std::vector<double> times;
        for (int round = 0; round < kRounds && status == 0; ++round) {
            // A unit plugged in: the library opens it and journals its identity, on its own thread.
            if (!unit.plug(&reason)) {
                std::fprintf(stderr, "update_run_bench: the unit cannot be plugged in: %s\n", reason.c_str());
                status = 1;
                break;
            }
            if (!platform::dispatchUntil([&] { return controls.LogList.items.size() >= 5; }, 10000)) {
                std::fprintf(stderr, "update_run_bench: the unit's identity never arrived\n");
                status = 1;
                break;
            }
            controls.trace.clear();
            // The tick of tmrGo that finds the serial number runs the whole update.
            const auto start = Clock::now();
            controls.tmrGo.fire();
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!said(controls.trace, kSuccess)) {
                std::fprintf(stderr, "update_run_bench: the run did not succeed; its last events:\n");
                for (std::size_t i = controls.trace.size() > 10 ? controls.trace.size() - 10 : 0;
                     i < controls.trace.size(); ++i)
                    std::fprintf(stderr, "  %s\n", controls.trace[i].c_str());
                status = 1;
            } else if (model->image().size() != std::size_t{kAnswerLines} * 14) {
                std::fprintf(stderr, "update_run_bench: the unit holds %zu bytes, not one record a line\n",
                             model->image().size());
                status = 1;
            }
            unit.unplug();
            platform::dispatchUntil([&] { return !controls.LogList.items.empty(); }, 2000);
            controls.LogList.clear();
        }
        if (status == 0) {
            std::sort(times.begin(), times.end());
            std::printf("update run, %zu-byte answer, %zu bytes programmed, designed waits on a clock of their own:\n",
                        answerSize, model->image().size());
            const double median = times[times.size() / 2];
            std::printf("  best %.1f ms, median %.1f ms over %d runs (target <= %.0f ms)\n", times.front(), median,
                        kRounds, kBudgetMs);
            std::printf("ratio update_run %.1fms %.0fms %.3f <=1 one whole update run without its designed waits "
                        "against its time budget\n",
                        median, kBudgetMs, median / kBudgetMs);
        }
        fake.form.Form_Unload();
    }
    fs::remove_all(folder);
    return status;
}
