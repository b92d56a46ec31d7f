// DownloadFile against the reference update server, with the main window recorded: the
// progress figures, what is learned and stored, and how each failure ends the call.

#include "WebDownload.h"
#include "basRegistry.h"
#include "program_state.h"
#include "recording_surface.h"
#include "updater_error.h"

#include "update_server.h"

#include "loopback_ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace updater;
using testsupport::RecordingSurface;

namespace {

namespace fs = std::filesystem;

// Names the answer file on the server and goes into the request address, so both sides must use
// the same serial.
constexpr char kSerial[] = "12A0523";

// The French texts are given in full because both French failures carry the same error number, so
// only the wording tells them apart.
const std::string kFrenchConnectText =
    "Une erreur est survenue pendant la tentative de connexion à Internet. Vous n'êtes sans doute pas "
    "connecté à Internet ou votre Navigateur à peut être un problème. Avant d'essayer une nouvelle mise "
    "à jour, veuillez vérifier que vous êtes bien connecté à Internet ou/et qu'il n'y a pas de problème "
    "de configuration avec votre Navigateur.";
const std::string kFrenchDownloadText =
    "Une erreur est survenue pendant la tentative de téléchargement du Server Vantrel. Cette erreur peut "
    "provenir du fait que vous n'êtes pas connecté à Internet ou que votre pare feu bloque le "
    "téléchargement. Avant d'essayer une nouvelle mise à jour, veuillez vérifier que vous êtes bien "
    "connecté à Internet ou/et la configuration de votre pare feu. Il se peut que dans certains cas rare, "
    "notre Server soit momentanément en maintenance.";
const std::string kEnglishDownloadStart = "An error has occurred whilst downloading the data from the Vantrel Server.";
const std::string kEnglishConnectStart = "An error has occurred whilst trying to connect to the Internet.";

// Answer bodies that look like data, of any size.
std::string answerOfSize(std::size_t size)
{
    // Whole lines of 31 bytes are added until the size is reached, then the surplus is cut. For
    // 1500 that is 49 lines, 1519 bytes, so the last line ends in the middle. Size 0 gives an
    // empty text.
    std::string text;
    while (text.size() < size) {
        text += "1,2,3,4,5,6,7,8,9,10,11,12,13\r\n";
    }
    text.resize(size);
    return text;
}

std::string contentOf(const fs::path& file)
{
    // Binary mode keeps the CR LF pairs as they are, which comparisons with the served answer
    // depend on.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::int64_t> storedNumber(const char* name)
{
    // A missing value reads as an empty text, which is no number, so nullopt here means that
    // nothing usable was stored.
    return RegistryNumber(RegistryGetValue(HKEY_LOCAL_MACHINE, kSettingsKey, name));
}

// Both ends are included, so 84 to 100 gives 17 texts. The bar after each matches joined(), which
// makes the two results comparable.
std::string progressTexts(int from, int to)
{
    std::string texts;
    for (int percent = from; percent <= to; ++percent) {
        texts += "Downloading data " + std::to_string(percent) + "%|";
    }
    return texts;
}

// Takes the entries from "from" up to but not including "to". A list that is too short gives a
// shorter text and a failed comparison, not a read past its end.
std::string joined(const std::vector<std::string>& texts, std::size_t from, std::size_t to)
{
    std::string all;
    for (std::size_t i = from; i < to && i < texts.size(); ++i) {
        all += texts[i] + "|";
    }
    return all;
}

// A loopback address nothing answers at, in one of two ways.
std::string UrlAt(std::uint16_t port)
{
    std::string url = "http://127.0.0.1:";
    url += std::to_string(port);
    url += "/HalvoranCheck.cfm";
    return url;
}

// The refused kind: the connection attempt fails at once. The other kind, an UnansweredPort, runs
// into the connect time-out.
std::string refusedUrl()
{
    return UrlAt(testsupport::ClosedLoopbackPort());
}

// Gives each test its own folder, settings store and running server, and puts the globals that
// DownloadFile works with back to known values. The surface records the status texts, progress
// figures and waits.
class Download : public testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // has chosen.
        char pattern[] = "/tmp/halvoran-download-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / "answers");
        path_ = (root_ / "temps.pp").string();
        ::setenv("HALVORAN_REGISTRY", (root_ / "registry.reg").c_str(), 1);
        ::setenv("HALVORAN_REGISTRY_DEFAULT", (root_ / "no-default.reg").c_str(), 1);
        ::setenv("HALVORAN_HTTP_CONNECT_TIMEOUT", "5", 1);
        ::setenv("HALVORAN_HTTP_STALL_TIMEOUT", "5", 1);
        ::setenv("no_proxy", "127.0.0.1", 1);

        // The server looks up its answers in this folder, so serve() can change the next answer
        // while the server is running.
        updateserver::ServerOptions options;
        options.salt = "a-salt-for-the-download";
        options.answers.folder = (root_ / "answers").string();
        server_ = std::make_unique<updateserver::UpdateServer>(std::move(options));
        std::string reason;
        ASSERT_TRUE(server_->start(&reason)) << reason;

        // These globals outlive a test and are changed by downloads. The 120000 is the expected
        // size against which the percentages in the tests are worked out, and blnUpdateOK must be
        // True or no data is read.
        intLanguage = 0;
        lngFileSize = 120000;
        blnUpdateOK = True;
    }
    void TearDown() override
    {
        // The server is stopped before the folder with its answers is removed.
        server_.reset();
        for (const char* name : {"HALVORAN_REGISTRY", "HALVORAN_REGISTRY_DEFAULT", "HALVORAN_HTTP_CONNECT_TIMEOUT",
                                 "HALVORAN_HTTP_STALL_TIMEOUT"}) {
            ::unsetenv(name);
        }
        fs::remove_all(root_);
    }

    std::string serve(const std::string& answer)
    {
        // Opening the stream cuts off the old content, so a later call in the same test replaces
        // the answer.
        std::ofstream(root_ / "answers" / (std::string(kSerial) + ".txt"), std::ios::binary) << answer;
        return answer;
    }
    std::string url(const std::string& extra = {}) const { return server_->requestUrl(kSerial, extra); }

    // The error the call ended with, or nothing when it returned.
    std::optional<UpdaterError> failureOf(const std::string& address, const std::string& path = {})
    {
        // The boolean result is dropped, so a called-off download also gives nullopt here.
        // Exceptions of another type are not caught and fail the test.
        try {
            DownloadFile(address, path.empty() ? path_ : path);
        } catch (const UpdaterError& error) {
            return error;
        }
        return std::nullopt;
    }

    RecordingSurface surface_;
    fs::path root_;
    std::string path_;
    std::unique_ptr<updateserver::UpdateServer> server_;
};

TEST_F(Download, AnEmptyAnswerChangesNothingButLeavesAnEmptyFile)
{
    // No data means no figures on the window, but the file is still created, since that happens
    // once the server has answered and not at the first byte.
    serve("");
    EXPECT_TRUE(DownloadFile(url(), path_));
    EXPECT_TRUE(surface_.statuses.empty());
    EXPECT_TRUE(surface_.progresses.empty());
    ASSERT_TRUE(fs::exists(path_));
    EXPECT_EQ(fs::file_size(path_), 0u);
    EXPECT_EQ(lngFileSize, 120000);
}

TEST_F(Download, AShortAnswerShowsAsCompleteAtOnce)
{
    // 1500 of the expected 120000 bytes would be about 1 %, yet the single figure shown is 100 %.
    // The answer is also too short to teach a new size, so the store stays without one.
    const std::string answer = serve(answerOfSize(1500));
    EXPECT_TRUE(DownloadFile(url(), path_));
    EXPECT_EQ(surface_.statuses, std::vector<std::string>{"Downloading data 100%"});
    EXPECT_EQ(surface_.progresses, std::vector<float>{65});
    EXPECT_TRUE(surface_.waits.empty());
    EXPECT_EQ(contentOf(path_), answer);
    EXPECT_EQ(lngFileSize, 120000);
    EXPECT_EQ(storedNumber("FileSize"), std::nullopt);
}

TEST_F(Download, ASmallerAnswerThanExpectedIsCountedOffTo100)
{
    // 24 times 4096 is 98304, and 1696 more make 100000. The first read is 4096 of 120000, shown
    // as 3 %, and the last reaches 83 %, which leaves 84 to 100 for the count-off.
    const std::string answer = serve(answerOfSize(100000));
    EXPECT_TRUE(DownloadFile(url(), path_));
    EXPECT_EQ(contentOf(path_), answer);

    // 24 full reads of 4096 bytes and one of 1696, each shown.
    ASSERT_EQ(surface_.statuses.size(), 25u + 17 + 1);
    EXPECT_EQ(surface_.statuses[0], "Downloading data 3%");
    EXPECT_EQ(surface_.progresses[0], 7);
    EXPECT_EQ(surface_.statuses[24], "Downloading data 83%");
    EXPECT_EQ(surface_.progresses[24], 55);
    // Then the size is learned and kept, and the rest counted off at 1000 div 17 ms a step.
    EXPECT_EQ(lngFileSize, 105000);
    // The learned size is 5 % above the real one, cut down to whole thousands: 100000 gives
    // 105000. The language is stored in the same go.
    EXPECT_EQ(storedNumber("FileSize"), 105000);
    EXPECT_EQ(storedNumber("Language"), 0);
    EXPECT_EQ(joined(surface_.statuses, 25, 42), progressTexts(84, 100));
    // 17 steps share one second: 1000 div 17 is 58 ms each.
    EXPECT_EQ(surface_.waits, std::vector<std::uint32_t>(17, 58));
    EXPECT_EQ(surface_.progresses[25], 55); // 84 % of the band
    EXPECT_EQ(surface_.progresses[41], 65);
    // One more 100 % follows the count-off, which accounts for the final 1 in the expected number
    // of texts.
    EXPECT_EQ(surface_.statuses.back(), "Downloading data 100%");
    EXPECT_EQ(surface_.progresses.back(), 65);
}

TEST_F(Download, ALargerAnswerThanExpectedStaysAt100FromTheReadThatReachesIt)
{
    // 36 full reads make 147456 bytes and one of 2544 completes the 150000, so 37 reads are shown,
    // plus the closing 100 %.
    serve(answerOfSize(150000));
    EXPECT_TRUE(DownloadFile(url(), path_));
    // Read 30 (0-based 29) brings the total to 122880, past 120000.
    ASSERT_EQ(surface_.statuses.size(), 37u + 1);
    // After 29 reads 118784 of 120000 bytes have arrived, which is 98.99 % and is shown cut down
    // to 98.
    EXPECT_EQ(surface_.statuses[28], "Downloading data 98%");
    for (std::size_t read = 29; read < surface_.statuses.size(); ++read) {
        EXPECT_EQ(surface_.statuses[read], "Downloading data 100%") << read;
        EXPECT_EQ(surface_.progresses[read], 65) << read;
    }
    // The figure is already at 100 when the data ends, so nothing is left to count off. The size
    // is still learned: 150000 plus 5 % is 157500, kept as 157000.
    EXPECT_TRUE(surface_.waits.empty());
    EXPECT_EQ(lngFileSize, 157000);
    EXPECT_EQ(storedNumber("FileSize"), 157000);
}

TEST_F(Download, OnlyAnswersAbove50000BytesTeachTheSize)
{
    struct Case {
        std::size_t size;
        std::int32_t learned; // 0: nothing learned or stored
    };
    // The limit itself is excluded: 50000 teaches nothing, 50001 does. With 5 % added that is
    // 52501, cut to 52000, and 123456 gives 129628, cut to 129000.
    const Case cases[] = {{0, 0}, {1500, 0}, {50000, 0}, {50001, 52000}, {100000, 105000}, {123456, 129000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Without this, a size stored by one row would still be found by the next.
        fs::remove(root_ / "registry.reg");
        lngFileSize = 120000;
        // A language other than the default shows that the current one is stored with the size,
        // and that neither is stored when nothing is learned.
        intLanguage = 2;
        serve(answerOfSize(c.size));
        EXPECT_TRUE(DownloadFile(url(), path_));
        EXPECT_EQ(lngFileSize, c.learned != 0 ? c.learned : 120000);
        EXPECT_EQ(storedNumber("FileSize"), c.learned != 0 ? std::optional<std::int64_t>(c.learned) : std::nullopt);
        EXPECT_EQ(storedNumber("Language"), c.learned != 0 ? std::optional<std::int64_t>(2) : std::nullopt);
    }
}

TEST_F(Download, TheProgressTextSpeaksTheChosenLanguage)
{
    serve(answerOfSize(1500));
    // Language 9 is outside the known ones and falls back to the English text.
    const std::pair<std::int16_t, const char*> cases[] = {
        {0, "Downloading data 100%"}, {1, "Téléchargement 100%"}, {2, "De data wordt gedownload 100%"},
        {3, "Lataus 100%"},           {4, "Nedladdning 100%"},    {9, "Downloading data 100%"},
    };
    for (const auto& [language, text] : cases) {
        intLanguage = language;
        EXPECT_TRUE(DownloadFile(url(), path_));
        EXPECT_EQ(surface_.statuses.back(), text);
    }
}

TEST_F(Download, NotReachingTheServerEndsWithTheLanguagesError)
{
    // A refused connection is the URL that cannot be opened (the download error); only no
    // connection within the connect time-out is the connect error.
    ::setenv("HALVORAN_HTTP_CONNECT_TIMEOUT", "1", 1);
    // Has to live until the loop is done, as the timed-out rows connect to its port.
    const testsupport::UnansweredPort unanswered;
    struct Case {
        const char* reason;
        std::int16_t language;
        std::string url;
        std::int32_t number;
        std::string descriptionStart;
    };
    // Outside French the number tells the failures apart: 520 for the connection, 521 for the
    // download. Finnish has its own progress text but gets the English error.
    const Case cases[] = {
        {"refused, French", 1, refusedUrl(), -2147220504, kFrenchDownloadText},
        {"timed out, French", 1, UrlAt(unanswered.port), -2147220504, kFrenchConnectText},
        {"refused, English", 0, refusedUrl(), 521, kEnglishDownloadStart},
        {"timed out, English", 0, UrlAt(unanswered.port), 520, kEnglishConnectStart},
        {"refused, Dutch", 2, refusedUrl(), 521, "Er heeft zich een fout voorgedaan tijdens het downloaden van de"},
        {"refused, Finnish", 3, refusedUrl(), 521, kEnglishDownloadStart},
        {"refused, Swedish", 4, refusedUrl(), 521, "Ett fel uppstod vid nedladdningen av filen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        intLanguage = c.language;
        // No row gets an answer, so a file found afterwards would have been created too early.
        const auto error = failureOf(c.url);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->number(), c.number);
        EXPECT_TRUE(error->description().starts_with(c.descriptionStart)) << error->description();
        EXPECT_FALSE(fs::exists(path_)) << "nothing is created before the server answers";
    }
}

TEST_F(Download, AnAnswerThatBreaksOffFailsTheCall)
{
    ::setenv("HALVORAN_HTTP_STALL_TIMEOUT", "1", 1);
    serve(answerOfSize(100000));
    // One fault ends the connection early, the other keeps it open without sending more, so that
    // only the one-second stall time-out set above ends the call.
    for (const char* fault : {"&fault=cut", "&fault=stall"}) {
        SCOPED_TRACE(fault);
        intLanguage = 0;
        const auto error = failureOf(url(fault));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->number(), 521);
        EXPECT_TRUE(error->description().starts_with(kEnglishDownloadStart));
        // The partial file stays on disk after the failure. What arrived must not count as a
        // complete answer either: no size is learned and no count-off is run.
        EXPECT_LE(fs::file_size(path_), 50000u) << "only what arrived is in the file";
        EXPECT_EQ(lngFileSize, 120000);
        EXPECT_TRUE(surface_.waits.empty());
    }
}

TEST_F(Download, AnErrorPageIsSavedForTheAnswerCheckToJudge)
{
    // A page that arrives whole counts as a successful download. DownloadFile does not look at
    // what the content means.
    EXPECT_TRUE(DownloadFile(url("&fault=html"), path_));
    EXPECT_TRUE(contentOf(path_).starts_with("<html>"));
    EXPECT_EQ(surface_.statuses.back(), "Downloading data 100%");
}

// Clears the run's flag when the first figure shows, as a handler running in a pump could.
class CallingOffSurface : public RecordingSurface {
public:
    void setStatus(const std::string& text) override
    {
        // Records before clearing the flag, so the figure of the read that was under way is still
        // in the list.
        RecordingSurface::setStatus(text);
        blnUpdateOK = False;
    }
};

TEST_F(Download, ACalledOffRunStopsReadingAndDoesNotSucceed)
{
    serve(answerOfSize(100000));
    // Created after the fixture's surface, this one receives the figures from here on.
    CallingOffSurface surface;
    EXPECT_FALSE(DownloadFile(url(), path_));
    // Exactly one read got through: 4096 bytes, 3 % of 120000. The flag is looked at again before
    // the next read, and the call returns false without raising an error.
    EXPECT_EQ(surface.statuses, std::vector<std::string>{"Downloading data 3%"});
    EXPECT_EQ(fs::file_size(path_), 4096u);
    EXPECT_EQ(lngFileSize, 120000);

    // Called off before the first read: nothing read at all.
    EXPECT_FALSE(DownloadFile(url(), path_));
    // The flag is still False from the first call. The file is emptied when it is opened, before
    // the flag stops the reading, so the 4096 bytes of the first call are gone.
    EXPECT_EQ(fs::file_size(path_), 0u);
}

TEST_F(Download, AnAnswerLongerThanAnyUnitsDataIsRefusedAndNotKept)
{
    struct Case {
        const char* why;
        std::int64_t size;
        bool whole;
    };
    // The limit is inclusive. The order matters too: the first row leaves its full file at path_,
    // so the second also proves that no older answer survives a refusal.
    const Case cases[] = {
        {"the longest answer taken", kLongestAnswer, true},
        {"one byte more", kLongestAnswer + 1, false},
    };
    // 64 MiB through a sanitizer's instrumented server on a loaded machine can pause for seconds.
    ::setenv("HALVORAN_HTTP_STALL_TIMEOUT", "60", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The accepted answer of the first row teaches a size and stores it. Both are reset so
        // that the second row can show it changes neither.
        fs::remove(root_ / "registry.reg");
        lngFileSize = 120000;
        serve(answerOfSize(static_cast<std::size_t>(c.size)));
        const auto error = failureOf(url());
        if (c.whole) {
            EXPECT_FALSE(error);
            EXPECT_EQ(fs::file_size(path_), static_cast<std::uintmax_t>(c.size));
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->number(), 521);
        EXPECT_TRUE(error->description().starts_with(kEnglishDownloadStart));
        EXPECT_FALSE(fs::exists(path_)) << "nothing of it is left for the answer check";
        EXPECT_EQ(lngFileSize, 120000);
        EXPECT_EQ(storedNumber("FileSize"), std::nullopt);
    }
}

// Puts a link to a file elsewhere in the download file's place as soon as the whole answer is
// in it, as another program could while the window's messages are let through.
class LinkPlantingSurface : public RecordingSurface {
public:
    LinkPlantingSurface(fs::path file, std::uintmax_t whole, fs::path elsewhere)
        : file_(std::move(file)), whole_(whole), elsewhere_(std::move(elsewhere))
    {
    }
    void pump() override
    {
        RecordingSurface::pump();
        // The error code keeps a file that does not exist yet from throwing out of the pump.
        std::error_code error;
        // Acts once, when the size is exactly that of the served answer, so the size passed in
        // must match what serve() was given.
        if (!planted && fs::file_size(file_, error) == whole_ && !error) {
            // On POSIX systems a file that is already open stays usable after its name is removed,
            // so the download keeps its own data while the name now leads elsewhere.
            fs::remove(file_);
            fs::create_symlink(elsewhere_, file_);
            planted = true;
        }
    }
    bool planted = false;

private:
    fs::path file_;
    std::uintmax_t whole_;
    fs::path elsewhere_;
};

TEST_F(Download, ALinkPutInTheFilesPlaceIsNeverMeasuredNorWritten)
{
    const fs::path elsewhere = root_ / "elsewhere";
    // Its size differs from the answer's on purpose: measured through the link, 300000 bytes would
    // teach 315000 instead of 105000.
    const std::string outside(300000, 'x');
    std::ofstream(elsewhere, std::ios::binary) << outside;
    serve(answerOfSize(100000));
    LinkPlantingSurface surface(path_, 100000, elsewhere);
    EXPECT_TRUE(DownloadFile(url(), path_));
    // If the link was never put in place, the checks that follow would pass without proving
    // anything.
    ASSERT_TRUE(surface.planted);
    EXPECT_EQ(lngFileSize, 105000) << "learned from the answer, not from the file the link leads to";
    EXPECT_EQ(contentOf(elsewhere), outside);
}

TEST_F(Download, AFileThatCannotBeCreatedRaisesTheSystemsError)
{
    serve(answerOfSize(1500));
    // A valid answer is served, so the call gets as far as creating the file, which fails because
    // the folder is missing. The system's own error number is passed on here, not the 521 of a
    // failed download.
    const auto error = failureOf(url(), (root_ / "no-such-folder" / "temps.pp").string());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), ENOENT);
    EXPECT_FALSE(error->description().empty());
}

} // namespace
