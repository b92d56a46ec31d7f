// The program as a user runs it, end to end. Each case lasts as long as the program's designed
// waits (some 15 to 25 s), so each runs in a process of its own, side by side with the others.

#include "program_fixture.h"

#include "answers.h"

namespace {

using namespace e2e;

using UpdateRun = UpdateRunFixture;

TEST_F(UpdateRun, ProgramsTheUnitWithTheServersAnswer)
{
    // About 96 KB: big enough to teach the expected size and to be counted off to 100 %.
    constexpr unsigned kLines = 2000;
    ASSERT_NO_FATAL_FAILURE(startServer({"--generate", std::to_string(kLines)}));
    ASSERT_NO_FATAL_FAILURE(startUnit());
    ASSERT_NO_FATAL_FAILURE(startProgram());

    const auto serial = awaitProgram("status: Halvoran s/n : 12A0523");
    ASSERT_TRUE(serial) << "the unit was not recognised";
    const auto done = awaitProgram(kSuccess, *serial);
    ASSERT_TRUE(done) << "no success text";
    const auto lines = program_->lines();

    // 5 from the watch loop, the download band, then the bands of the run and its count to 100.
    const auto firstFive = awaitProgram("progress: 5");
    ASSERT_TRUE(firstFive);
    const auto values = progressValues(lines, *firstFive, *done);
    const std::vector<int> tail{70, 80, 85, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100};
    ASSERT_GT(values.size(), tail.size() + 1) << joined(values);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), values.end() - static_cast<std::ptrdiff_t>(tail.size())))
        << joined(values);
    const std::vector<int> download(values.begin(), values.end() - static_cast<std::ptrdiff_t>(tail.size()));
    EXPECT_EQ(download.front(), 5) << joined(values);
    EXPECT_EQ(download.back(), 65) << joined(values);
    EXPECT_TRUE(std::is_sorted(download.begin(), download.end())) << joined(values);
    EXPECT_GT(std::count_if(download.begin(), download.end(), [](int v) { return v > 5 && v < 65; }), 0)
        << "the bar never moved within the download band: " << joined(values);

    EXPECT_TRUE(programSaid("status: Downloading data 100%"));
    EXPECT_TRUE(programSaid("status: Data downloaded, \\nplease wait while the data is saved."));
    EXPECT_GE(std::count(lines.begin(), lines.end(), "journal: Success"), 2) << "erase and program each journal it";
    const auto records = unitRecords(updateserver::generatedAnswer(kSerial, kLines));
    EXPECT_TRUE(programSaid("journal: Size: " + std::to_string(records.size())));

    EXPECT_EQ(stopUnitAndReadImage(), records);
    // The erase, the announced length and the start of the transfer all reached the unit.
    EXPECT_TRUE(unitGotRequest(11) && unitGotRequest(12) && unitGotRequest(13));
}

// Runs that must end with the failure text without programming the unit.
// What only the user can mend (here a USB id setting it cannot read) is said in the trace.
TEST_F(UpdateRun, ASettingItCannotUseIsNamedInTheTrace)
{
    ASSERT_NO_FATAL_FAILURE(startProgram(withSalt().set("HALVORAN_USB_ID", "12345:1,abcd:ef01")));
    EXPECT_TRUE(program_->waitForLine(
        "notice: HALVORAN_USB_ID: \"12345:1\" is not a USB id of the form vvvv:pppp (hexadecimal); ignored.", kRunBound));
}

struct FailingRun {
    const char* name;
    const char* reason;
    std::optional<std::vector<std::string>> server; // none: the address is a closed port
    std::vector<std::string> unitFaults;
    std::vector<std::pair<std::string, std::string>> programEnvironment;
    const char* unplugOnLineStarting; // or null
    std::vector<std::string> expectedInOrder; // parts of lines, each after the one before
    std::vector<std::string> neverSaid;
    std::vector<int> requestsNeverReceived;
};

void PrintTo(const FailingRun& run, std::ostream* out) { *out << run.name; }

const FailingRun kFailingRuns[] = {
    {"message_answer", "an unknown serial number gets a message, which is shown line by line",
     std::vector<std::string>{}, {}, {}, nullptr,
     {"status: *** An Error has occurred ***",
      "status: *** An Error has occurred ***\\nSerial 12A0523 unknown.\\n",
      "Please check the serial number or contact support.\\n"},
     {"status: Data downloaded"},
     {11, 12, 13}},
    {"unit_removed_during_download", "the download ends, then every step after it is skipped",
     std::vector<std::string>{"--generate", "400", "--fault", "slow"}, {}, {}, "status: Downloading data ",
     {"journal: Device is removed"},
     {"status: Data downloaded", "journal: Fail"},
     {11, 12, 13}},
    {"erase_fails", "the erase's Fail is seen before the program step, which never runs",
     std::vector<std::string>{"--generate", "200"}, {"--fail-request", "11"}, {}, nullptr,
     {"status: Data downloaded", "journal: Fail", "progress: 80", "progress: 85"},
     {"progress: 90"},
     {12, 13}},
    {"download_error_box", "a refused connection is the download error, shown in a box",
     std::nullopt, {}, {{"HALVORAN_MESSAGE_TIMEOUT", "1"}}, nullptr,
     {"box: Halvoran Updater Error: 521 An error has occurred whilst downloading the data", "status: *** Download failed ***"},
     {"status: Data downloaded"},
     {11, 12, 13}},
    {"malformed_answer", "an answer that cannot become records stops the run before the erase",
     std::vector<std::string>{"--generate", "200", "--fault", "malformed"}, {}, {}, nullptr,
     {},
     {"progress: 80"},
     {11, 12, 13}},
};

class FailingUpdateRun : public UpdateRunFixture, public ::testing::WithParamInterface<FailingRun> {};

TEST_P(FailingUpdateRun, EndsWithTheFailureTextAndTheUnitUnprogrammed)
{
    const FailingRun& run = GetParam();
    SCOPED_TRACE(run.reason);
    ClosedPort closed;
    if (run.server)
        ASSERT_NO_FATAL_FAILURE(startServer(*run.server));
    else
        updateUrl_ = "http://127.0.0.1:" + std::to_string(closed.port());
    ASSERT_NO_FATAL_FAILURE(startUnit(run.unitFaults));
    Environment environment = withSalt();
    for (const auto& [name, value] : run.programEnvironment)
        environment.set(name, value);
    ASSERT_NO_FATAL_FAILURE(startProgram(environment));

    auto at = awaitProgram("status: Halvoran s/n : 12A0523");
    ASSERT_TRUE(at) << "the unit was not recognised";
    if (run.unplugOnLineStarting) {
        at = program_->waitForLine([&](std::string_view line) { return startsWith(line, run.unplugOnLineStarting); },
                                   kRunBound, *at);
        ASSERT_TRUE(at) << "never saw " << run.unplugOnLineStarting;
        unit_->signal(SIGUSR1);
    }
    for (const auto& part : run.expectedInOrder) {
        at = awaitProgramPart(part, *at);
        ASSERT_TRUE(at) << "never saw " << part;
    }
    ASSERT_TRUE(awaitProgram(kFailure, *at)) << "no failure text";
    EXPECT_FALSE(programSaid(kSuccess));
    for (const auto& part : run.neverSaid)
        EXPECT_FALSE(programSaid(part)) << part;

    for (const int request : run.requestsNeverReceived)
        EXPECT_FALSE(unitGotRequest(request)) << "request " << request << " reached the unit";
    EXPECT_FALSE(unitGotCode()) << "code bytes reached the unit";
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingUpdateRun, ::testing::ValuesIn(kFailingRuns),
                         [](const ::testing::TestParamInfo<FailingRun>& info) { return std::string(info.param.name); });

} // namespace
