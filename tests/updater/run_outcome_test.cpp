// The pieces around an update run: the presence check that judges the journal, the shared wait,
// and the outcome texts with the clearing of the working files.

#include "WebDownload.h"
#include "frmMain.h"
#include "program_state.h"

#include "fake_controls.h"
#include "settings_file_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace updater;
using testsupport::FakeForm;
namespace fs = std::filesystem;

namespace {

// Gives each test a work folder inside the settings fixture's folder, English texts and a fresh
// fake form. The base SetUp runs first because folder_ belongs to it, and the work folder is named
// in the environment before PrepareWorkingFiles runs. TearDown undoes this in the opposite order.
class RunOutcome : public SettingsFileTest {
protected:
    void SetUp() override
    {
        SettingsFileTest::SetUp();
        ::setenv("HALVORAN_WORK_DIR", (folder_ / "work").string().c_str(), 1);
        intLanguage = 0;
        PrepareWorkingFiles();
    }
    void TearDown() override
    {
        ::unsetenv("HALVORAN_WORK_DIR");
        SettingsFileTest::TearDown();
    }

    // The functions under test are not handed a form; they work on the controls of this one, which
    // the tests fill beforehand and read afterwards.
    FakeForm form;
};

// CheckUnitPresent looks at the entries after the unit's own open. An exact "Fail" or "Device is
// removed" there, another open whether it worked or not, or an error already shown clears
// blnUpdateOK. It never turns the flag from False to True.
TEST_F(RunOutcome, ThePresenceCheckReadsOnlyWholeEntriesSinceTheUnitWasOpened)
{
    struct Case {
        const char* why;
        std::vector<std::string> journal;
        int unitOpen; // the index of the unit's own "Port Open OK", -1 for none
        std::int16_t errorShown;
        std::int16_t before;
        std::int16_t after;
    };
    // With unitOpen 5, the failure and removals at indexes 1 to 4 are passed over and only 6 to 9
    // count, so the flag stays True. With -1 the reading starts at index 1, which is why a "Fail"
    // at index 0 does no harm there either.
    const Case cases[] = {
        {"a clean journal", {"Port Open OK", "0c410517", "00"}, 0, False, True, True},
        {"a later entry counts whatever the first",
         {"Fail", "Port Open OK", "Device is removed"},
         1,
         False,
         True,
         False},
        {"\"Fail\" at index 0 alone", {"Fail", "Port Open OK", "00"}, 1, False, True, True},
        {"\"Fail\" at index 1", {"Port Open OK", "Fail"}, 0, False, True, False},
        {"the unit went away", {"Port Open OK", "00", "Device is removed"}, 0, False, True, False},
        {"exact case only", {"Port Open OK", "fail", "device is removed"}, 0, False, True, True},
        {"whole entries only", {"Port Open OK", "Fail ", "Failed", "Device is removed."}, 0, False, True, True},
        {"an error status was shown", {"Port Open OK"}, 0, True, True, False},
        {"never sets the flag", {"Port Open OK", "Success"}, 0, False, False, False},
        {"an earlier unit's failure, removal and failed open are not this unit's",
         {"Port Open OK", "Fail", "Device is removed", "Port Open Error", "Device is removed", "Port Open OK", "11",
          "22", "0c410517", "00"},
         5,
         False,
         True,
         True},
        {"a quick unplug and replug before the tick: only the second open counts",
         {"Port Open OK", "11", "22", "0c410517", "00", "Device is removed", "Port Open OK", "11", "22", "0c410517",
          "00"},
         6,
         False,
         True,
         True},
        {"another unit opened since: the handle may be another unit's",
         {"Port Open OK", "11", "22", "0c410517", "00", "Success", "Port Open OK", "11"},
         0,
         False,
         True,
         False},
        {"an open since that failed: the unit's handle is closed",
         {"Port Open OK", "11", "22", "0c410517", "00", "Port Open Error"},
         0,
         False,
         True,
         False},
        {"no open before the serial: from index 1 as ever", {"Fail", "0c410517", "00"}, -1, False, True, True},
        {"no open before the serial, a removal after it",
         {"0c410517", "00", "Device is removed"},
         -1,
         False,
         True,
         False},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        form.controls.LogList.items = c.journal;
        intUnitOpenIndex = c.unitOpen;
        blnErrorShown = c.errorShown;
        blnUpdateOK = c.before;

        CheckUnitPresent();

        EXPECT_EQ(blnUpdateOK, c.after);
    }
    // The index is program-wide, so it goes back to "none" before another test runs.
    intUnitOpenIndex = -1;
}

TEST_F(RunOutcome, TheWaitLetsMessagesThroughAndLastsLongerThanAsked)
{
    for (const std::int32_t ms : {0, 200, 7000}) {
        SCOPED_TRACE(ms);
        const std::uint32_t start = form.controls.clock.now;
        int heard = 0;
        form.controls.events.onPump = [&] { ++heard; };

        WaitMilliseconds(ms);

        // Strictly greater, so even a wait of 0 has to move the clock. The unsigned difference
        // stays right if the tick count wraps past its 32 bits in between.
        EXPECT_GT(form.controls.clock.now - start, static_cast<std::uint32_t>(ms));
        EXPECT_GE(heard, 1);
    }
}

// One pump with the clock unmoved shows that messages are let through before the time is judged.
// Taken as unsigned, -5 would be 4294967291 ms, a wait of about 49 days.
TEST_F(RunOutcome, ANegativeWaitIsOverAfterOnePump)
{
    const std::uint32_t start = form.controls.clock.now;
    int heard = 0;
    form.controls.events.onPump = [&] { ++heard; };

    WaitMilliseconds(-5);

    EXPECT_EQ(form.controls.clock.now, start);
    EXPECT_EQ(heard, 1);
}

TEST_F(RunOutcome, TheOutcomeTextsFollowTheLanguage)
{
    constexpr const char* kEnglishSuccess =
        "Download complete, please disconnect the Halvoran from the PC. The software will close automatically. ";
    struct Case {
        std::int16_t language;
        const char* success;
        const char* failure;
    };
    // Texts are compared whole, trailing spaces included. Languages 3 and 4 have a failure text of
    // their own but share the English success text, and 7, which is no language, gets English for
    // both.
    const Case cases[] = {
        {0, kEnglishSuccess, "Update failed, Reconnect Halvoran"},
        {1,
         "Mise à jour terminé, veuillez déconnecter le Halvoran de votre ordinateur. Cette fenêtre se fermera "
         "automatiquement. ",
         "Mise à jour échoué, veuillez reconnecter le Halvoran."},
        {2, "Het downloaden is voltooid. Koppel de Halvoran los van uw computer. De software zal automatisch sluiten. ",
         "Het updaten is mislukt, probeer het opnieuw. "},
        {3, kEnglishSuccess, "Päivitys epäonnistui. Yhdistä Halvoran uudelleen."},
        {4, kEnglishSuccess, "Uppdateringen mislyckades.Anslut Rovizeded på nytt."},
        {7, kEnglishSuccess, "Update failed, Reconnect Halvoran"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        intLanguage = c.language;
        // Set to True first, so that the False found after ShowUpdateSuccess must come from that
        // call. ShowUpdateFailure then has to replace the success text in the same label.
        blnUpdateOK = True;
        ShowUpdateSuccess();
        EXPECT_EQ(form.controls.lblStatus.text(), c.success);
        EXPECT_EQ(blnUpdateOK, False);
        ShowUpdateFailure();
        EXPECT_EQ(form.controls.lblStatus.text(), c.failure);
    }
}

TEST_F(RunOutcome, AFailureClearsWhateverTheRunLeftBehind)
{
    // Folder and file name are joined without a separator, so the strings themselves have to
    // supply it.
    const fs::path download = strTempFolder + strDownloadFile;
    const fs::path unitData = strTempFolder + strUnitDataFile;
    // Each temporary stream closes at the end of its statement, so neither file is still open when
    // the failure path deletes it; Windows would refuse to delete an open one.
    std::ofstream(download) << "Serial 12A0523 is not known\r\n";
    std::ofstream(unitData) << "records";

    ShowUpdateFailure();

    EXPECT_FALSE(fs::exists(download));
    EXPECT_FALSE(fs::exists(unitData));
    // No message box may appear when both files could be deleted.
    EXPECT_TRUE(form.controls.boxes.shown.empty());
}

} // namespace
