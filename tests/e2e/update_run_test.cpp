// The program as a user runs it, end to end. Each case lasts as long as the program's waits at
// the fixture's time scale (a few seconds), in a process of its own, side by side with the others.

#include "program_fixture.h"

#include "answers.h"

#include <set>

namespace {

using namespace e2e;

using UpdateRun = UpdateRunFixture;

// The libraries of the download path that nothing else of the program needs: libcurl and what
// it alone brings in, TLS first of all.
const std::vector<std::string> kHttpLibraries{
    "libcurl", "libssl",  "libcrypto", "libgnutls",      "libnghttp2", "libp11-kit", "libssh2",   "librtmp",  "libpsl",
    "libldap", "liblber", "libsasl2",  "libgssapi_krb5", "libkrb5.",   "libhogweed", "libnettle", "libtasn1",
};
// Marked never to be unloaded once loaded, so that they stay after the first download.
const std::set<std::string> kNeverUnloaded{"libssl", "libcrypto", "libp11-kit"};

// Which of the libraries named are mapped into the process.
std::set<std::string> mappedOf(pid_t pid, const std::vector<std::string>& names)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> mapped;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.rfind('/');
        const std::string file = slash == std::string::npos ? "" : line.substr(slash + 1);
        for (const auto& name : names)
            if (startsWith(file, name))
                mapped.insert(name);
    }
    return mapped;
}

std::vector<std::string> unloadableHttpLibraries()
{
    std::vector<std::string> names;
    for (const auto& name : kHttpLibraries)
        if (!kNeverUnloaded.contains(name))
            names.push_back(name);
    return names;
}

std::string listed(const std::set<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += name + ' ';
    return text;
}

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

// The HTTP client and its TLS libraries are loaded for a download and let go after it: a program
// that waits maps none of them.
TEST_F(UpdateRun, WaitsWithoutTheHttpLibrariesMapped)
{
    ASSERT_NO_FATAL_FAILURE(startServer({"--generate", "200"}));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(awaitProgram("tray: waiting"));
    const auto atStart = mappedOf(program_->pid(), kHttpLibraries);
    EXPECT_TRUE(atStart.empty()) << "mapped while waiting for the first unit: " << listed(atStart);

    ASSERT_NO_FATAL_FAILURE(startUnit());
    const auto done = awaitProgram(kSuccess);
    ASSERT_TRUE(done) << "the unit was not updated";
    ASSERT_TRUE(awaitProgram("tray: waiting", *done)) << "the program does not wait again";
    const auto afterRun = mappedOf(program_->pid(), unloadableHttpLibraries());
    EXPECT_TRUE(afterRun.empty()) << "still mapped after the run: " << listed(afterRun);
}

// A download that never reached a server leaves no work behind in the library either: the
// module goes as after a whole download.
TEST_F(UpdateRun, AFailedDownloadLetsTheHttpLibrariesGoToo)
{
    const ClosedPort closed;
    updateUrl_ = "http://127.0.0.1:" + std::to_string(closed.port());
    // The error box closes on its own, as if the user had read it.
    ASSERT_NO_FATAL_FAILURE(startProgram(withSalt().set("HALVORAN_MESSAGE_TIMEOUT", "1")));
    ASSERT_TRUE(awaitProgram("tray: waiting"));
    ASSERT_NO_FATAL_FAILURE(startUnit());
    const auto failed = awaitProgram(kFailure);
    ASSERT_TRUE(failed) << "the download did not fail";
    ASSERT_TRUE(awaitProgram("tray: waiting", *failed)) << "the program does not wait again";
    const auto afterRun = mappedOf(program_->pid(), unloadableHttpLibraries());
    EXPECT_TRUE(afterRun.empty()) << "still mapped after the failed run: " << listed(afterRun);
}

// What only the user can mend (here a USB id setting it cannot read) is said in the trace.
TEST_F(UpdateRun, ASettingItCannotUseIsNamedInTheTrace)
{
    ASSERT_NO_FATAL_FAILURE(startProgram(withSalt().set("HALVORAN_USB_ID", "12345:1,abcd:ef01")));
    EXPECT_TRUE(program_->waitForLine(
        "notice: HALVORAN_USB_ID: \"12345:1\" is not a USB id of the form vvvv:pppp (hexadecimal); ignored.",
        kRunBound));
}

// A first start waits on the language chooser: run headless, where nobody sees it, the trace
// says what the program waits on.
TEST_F(UpdateRun, AHeadlessFirstRunSaysTheChooserIsUp)
{
    std::ofstream(folder_ / "registry.reg", std::ios::trunc)
        << "REGEDIT4\n\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n"
           "\"FirstRun\"=dword:00000001\n";
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(awaitProgram("chooser: shown"));
    EXPECT_FALSE(programSaid("tray: waiting")) << "the form waits for the choice before it waits for a unit";
}

// A compressed run says so before anything else; a scale it cannot use is named, and not taken.
TEST_F(UpdateRun, TheTimeScaleItRunsAtIsInTheTrace)
{
    const struct {
        const char* value;
        const char* line; // or null: no line about the scale
    } cases[] = {
        {"0.1", "time scale: 0.1"},
        {"1", nullptr},
        {"0", "notice: HALVORAN_TIME_SCALE: \"0\" is not a decimal number greater than 0 and at most 1; using 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_NO_FATAL_FAILURE(startProgram(withSalt().set("HALVORAN_TIME_SCALE", c.value)));
        ASSERT_TRUE(awaitProgram("tray: waiting"));
        if (c.line != nullptr) {
            const auto said = awaitProgram(c.line);
            const auto firstStatus = awaitProgramPart("status: ");
            ASSERT_TRUE(said && firstStatus);
            EXPECT_LT(*said, *firstStatus) << "before the form's first event";
        }
        EXPECT_EQ(programSaid("time scale: "), c.line != nullptr && startsWith(c.line, "time scale: "));
        program_->stop(SIGKILL);
    }
}

} // namespace
