#pragma once

// The events a front's main window raises for the form logic. The program hands them to
// FrmMain; the widget tests hand them to a recorder.

#include <cstdint>

namespace updater {

class FormEvents {
public:
    virtual ~FormEvents() = default;
    virtual void load() = 0;
    virtual void queryUnload(std::int16_t& cancel, std::int16_t unloadMode) = 0;
    virtual void unload() = 0;
    virtual void resize() = 0;
    // x and y in twips of the client area; the tray's callback carries its mouse message in x.
    virtual void mouseMove(std::int16_t button, std::int16_t shift, float x, float y) = 0;
    virtual void troubleshootingClicked() = 0;
    virtual void showLogClicked() = 0;
    virtual void languageClicked() = 0;
    virtual void exitClicked() = 0;
};

} // namespace updater
