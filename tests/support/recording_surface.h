#pragma once

// The main window as the update steps see it, recorded: every status text, every progress
// value and wait, in order. Waits return at once; boxes are kept; ending the program throws.

#include "run_surface.h"

#include <string>
#include <vector>

namespace testsupport {

struct ProgramEnded {
    int exitCode;
};

class RecordingSurface : public updater::RunSurface {
public:
    RecordingSurface() { updater::SetSurface(this); }
    ~RecordingSurface() override { updater::SetSurface(nullptr); }

    void setStatus(const std::string& text) override
    {
        statuses.push_back(text);
        events.push_back("status: " + text);
    }
    void setProgress(float value) override
    {
        progressValue = value;
        progresses.push_back(value);
        events.push_back("progress: " + std::to_string(static_cast<int>(value)));
    }
    float progress() const override { return progressValue; }
    void pump() override { ++pumps; }
    void waitMilliseconds(std::uint32_t ms) override
    {
        waits.push_back(ms);
        events.push_back("wait: " + std::to_string(ms));
    }
    void showMessage(const updater::MessageBoxRequest& box) override { boxes.push_back(box); }
    void showMessageWindow(const std::string& text) override { events.push_back("message window: " + text); }
    void notify(const std::string& text) override { events.push_back("notify: " + text); }
    [[noreturn]] void endProgram(int exitCode) override { throw ProgramEnded{exitCode}; }

    std::vector<std::string> statuses;
    std::vector<float> progresses;
    std::vector<std::uint32_t> waits;
    std::vector<std::string> events;
    std::vector<updater::MessageBoxRequest> boxes;
    float progressValue = 0;
    int pumps = 0;
};

} // namespace testsupport
