/*
 * Passes each window event straight on to one FrmMain handler, so a front needs to know only the
 * FormEvents interface.
 */
#pragma once

// The main window's events, handed to FrmMain.

#include "form_events.h"
#include "frmMain.h"

namespace updater {

class FrmMainEvents final : public FormEvents {
public:
    explicit FrmMainEvents(FrmMain& form) : form_(form) {}
    void load() override { form_.Form_Load(); }
    void queryUnload(std::int16_t& cancel, std::int16_t unloadMode) override
    {
        form_.Form_QueryUnload(cancel, unloadMode);
    }
    void unload() override { form_.Form_Unload(); }
    void resize() override { form_.Form_Resize(); }
    void mouseMove(std::int16_t button, std::int16_t shift, float x, float y) override
    {
        // Coordinates go on unconverted: for the tray icon's callback, x carries the mouse
        // message, which Form_MouseMove decodes itself.
        form_.Form_MouseMove(button, shift, x, y);
    }
    void troubleshootingClicked() override { form_.mnuMainTroubleshooting_Click(); }
    void showLogClicked() override { form_.mnuMainShowLog_Click(); }
    void languageClicked() override { form_.mnuMainLanguage_Click(); }
    void exitClicked() override { form_.mnuMainExit_Click(); }

private:
    // Not owned: the form must outlive this object, so RunForm declares it first.
    FrmMain& form_;
};

} // namespace updater
