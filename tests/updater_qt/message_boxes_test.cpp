// Message boxes close themselves for unattended runs and are written to the verbose trace.

#include "traced_message_boxes.h"
#include "time_scale.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace updater::qtui {
namespace {

// Checks how the message timeout is read from an environment variable and that a box closes by
// itself and is traced. Environment sets or unsets the variable for one scope and always unsets it
// at the end, so no case leaks into the next. The box tests rely on show() blocking until the box
// is closed; a five-second guard timer, started beforehand, closes one that stays up and sets
// guardFired, which must still be false afterwards.
class Environment {
public:
    explicit Environment(const char* value)
    {
        if (value != nullptr) {
            qputenv("HALVORAN_MESSAGE_TIMEOUT", value);
        } else {
            qunsetenv("HALVORAN_MESSAGE_TIMEOUT");
        }
    }
    ~Environment() { qunsetenv("HALVORAN_MESSAGE_TIMEOUT"); }
};

TEST(MessageTimeout, ReadsSecondsFromTheEnvironment)
{
    struct Case {
        const char* value;
        std::optional<int> ms;
    };
    // No value means no timeout, while 0 is a real timeout of no wait. Text after the number voids
    // it, and 1e9 seconds would be 1e12 ms, more than an int holds.
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"2", 2000},
        {"0.25", 250},
        {"0", 0},
        {"-1", std::nullopt},
        {"3s", std::nullopt},
        {"soon", std::nullopt},
        {"nan", std::nullopt},
        {"1e9", std::nullopt},
    };
    for (const Case& c : cases) {
        Environment environment(c.value);
        EXPECT_EQ(messageTimeoutMs(), c.ms) << (c.value != nullptr ? c.value : "(unset)");
    }
}

TEST(MessageBoxes, ClosesItselfAfterTheTimeoutAndIsTracedOnOneLine)
{
    Environment environment("0.05");
    std::vector<std::string> trace;
    MessageBoxesControl boxes([&](const std::string& line) { trace.push_back(line); });

    // Only here to end a broken test; the box should be long gone by then.
    QTimer guard;
    guard.setSingleShot(true);
    bool guardFired = false;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        guardFired = true;
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
        }
    });
    guard.start(5000);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The icon is read from inside the modal loop, as show() gives no access to the box; it stays
    // NoIcon if none is found.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            icon = box->icon();
        }
    });

    boxes.show("Orlenta Updater", "TETHRA DLL functions not set correctly. \r\nApplication Path: /opt",
               MessageIcon::Critical);

    EXPECT_FALSE(guardFired);
    EXPECT_EQ(icon, QMessageBox::Critical);
    // The carriage return is dropped and the line feed is written as a backslash and an n, keeping
    // the trace on one line.
    EXPECT_EQ(trace,
              std::vector<std::string>{
                  "box: Orlenta Updater: TETHRA DLL functions not set correctly. \\nApplication Path: /opt"});
}

TEST(MessageBoxes, TheTimeScaleShortensTheTimeout)
{
    Environment environment("600"); // ten minutes at full time, 60 ms at the scale below
    SetTimeScale(0.0001);
    // The scale is global, so the destructor puts it back to 1 however the test is left.
    struct Restore {
        ~Restore() { SetTimeScale(1); }
    } restore;
    MessageBoxesControl boxes;

    // Only here to end a broken test.
    bool guardFired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        guardFired = true;
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
        }
    });
    guard.start(5000);

    boxes.show("Halvoran Updater", "1 text", MessageIcon::Critical);

    EXPECT_FALSE(guardFired);
}

} // namespace
} // namespace updater::qtui
