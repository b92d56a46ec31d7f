/*
 * Turns each form event into something a test can check afterwards: most handlers append a line to
 * one shared log, so the order of events shows, while mouse moves keep their raw arguments in a
 * list apart. A test sets the public fields first, since the handlers read them when an event
 * arrives.
 */
#pragma once

// A stand-in for the form logic in the tests of either front: records the main window's events
// as text, and answers QueryUnload as told.

#include "form_events.h"

#include <functional>
#include <string>
#include <vector>

namespace updater::testing {

struct MouseMove {
    std::int16_t button, shift;
    float x, y;
};

class RecordingEvents final : public FormEvents {
public:
    std::vector<std::string> log;
    std::vector<MouseMove> moves;
    std::int16_t cancelWith = 0;
    std::function<void()> onLoad;
    std::function<void()> onResize;

    void load() override
    {
        // Logged before the hook runs, so events that the hook itself causes stand after "load".
        log.push_back("load");
        if (onLoad) {
            onLoad();
        }
    }
    void queryUnload(std::int16_t& cancel, std::int16_t unloadMode) override
    {
        log.push_back("queryUnload " + std::to_string(unloadMode));
        // Overwrites whatever the caller passed in, with 0 unless a test chose another value.
        cancel = cancelWith;
    }
    void unload() override { log.push_back("unload"); }
    void resize() override
    {
        log.push_back("resize");
        if (onResize) {
            onResize();
        }
    }
    // Leaves no line in `log`, so a move's place among the other events is not kept.
    void mouseMove(std::int16_t button, std::int16_t shift, float x, float y) override
    {
        moves.push_back({button, shift, x, y});
    }
    void troubleshootingClicked() override { log.push_back("troubleshooting"); }
    void showLogClicked() override { log.push_back("show log"); }
    void languageClicked() override { log.push_back("language"); }
    void exitClicked() override { log.push_back("exit"); }
};

} // namespace updater::testing
