#pragma once

// The main window on fake controls with the library double behind it, in a world of its own:
// a settings file and a working folder of the test's, and an update address on the loopback
// that nothing answers, so that no test reaches the network by accident.

#include "fake_controls.h"
#include "settings_file_fixture.h"
#include "tethra_double.h"

#include "basRegistry.h"
#include "program_state.h"

#include <memory>

class FormTest : public SettingsFileTest {
protected:
    void SetUp() override
    {
        SettingsFileTest::SetUp();
        workFolder_ = folder_ / "work" / "Temp";
        ::setenv("HALVORAN_WORK_DIR", workFolder_.string().c_str(), 1);
        ::setenv("HALVORAN_UPDATE_URL", "http://127.0.0.1:9/halvoran", 1);
        ::setenv("no_proxy", "*", 1);
        ::setenv("NO_PROXY", "*", 1);
        updater::intLanguage = 0;
        updater::blnUpdateOK = updater::False;
        updater::blnErrorShown = updater::False;
        updater::strSerial.clear();
        tethra = std::make_unique<testsupport::TethraDouble>();
        fake = std::make_unique<testsupport::FakeForm>();
    }

    void TearDown() override
    {
        fake.reset();
        tethra.reset();
        ::unsetenv("HALVORAN_WORK_DIR");
        ::unsetenv("HALVORAN_UPDATE_URL");
        SettingsFileTest::TearDown();
    }

    // The Load event with the language stored as the user chose it before.
    void loadWithLanguage(std::int16_t language)
    {
        updater::RegistrySetValue(updater::HKEY_LOCAL_MACHINE, updater::kSettingsKey, "Language",
                                  std::int64_t{language});
        form().Form_Load();
    }

    updater::FrmMain& form() { return fake->form; }
    testsupport::FakeControls& controls() { return fake->controls; }

    std::filesystem::path workFolder_;
    std::unique_ptr<testsupport::TethraDouble> tethra;
    std::unique_ptr<testsupport::FakeForm> fake;
};
