// Test runs compress the program's time by one factor: every designed timer interval and wait
// shrinks alike, and nothing shrinks to nothing.

#include "time_scale.h"

#include "WebDownload.h"
#include "form_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using namespace updater;

namespace {

TEST(TimeScaleSetting, OnlyADecimalAboveZeroAndAtMostOneIsTaken)
{
    const struct {
        const char* text;
        std::optional<double> scale;
    } cases[] = {
        {"0.02", 0.02},
        {"1", 1.0},
        {"1.0", 1.0},
        {".5", 0.5},
        {"0.0000001", 0.0000001},
        {"", std::nullopt},
        {"0", std::nullopt}, // no time at all would stop every timer
        {"0.000", std::nullopt},
        {"1.01", std::nullopt}, // the scale shortens, never lengthens
        {"2", std::nullopt},
        {"-0.5", std::nullopt},
        {"+0.5", std::nullopt},
        {"1e-2", std::nullopt}, // plain decimals only
        {"0,02", std::nullopt}, // the decimal comma of some locales
        {" 0.5", std::nullopt},
        {"0.5 ", std::nullopt},
        {"0.5x", std::nullopt},
        {"0..5", std::nullopt},
        {".", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x0.1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseTimeScale(c.text), c.scale) << '"' << c.text << '"';
    }
}

class TimeScaled : public FormTest {
protected:
    void TearDown() override
    {
        SetTimeScale(1);
        FormTest::TearDown();
    }
};

TEST_F(TimeScaled, DurationsShrinkByTheFactorButNeverToNothing)
{
    const struct {
        double scale;
        std::uint32_t designed;
        std::uint32_t scaled;
    } cases[] = {
        {1, 5000, 5000},      {1, UINT32_MAX, UINT32_MAX},
        {0.02, 5000, 100},    {0.1, 1456, 146}, // rounded to the nearest
        {0.02, 1, 1},                           // rounding would make it 0
        {0.0000001, 7000, 1}, {0.02, 0, 0},     // a wait of 0 keeps its meaning: until the clock moves on
    };
    for (const auto& c : cases) {
        SetTimeScale(c.scale);
        EXPECT_EQ(ScaledMilliseconds(c.designed), c.scaled) << c.designed << " ms at " << c.scale;
    }
}

TEST_F(TimeScaled, TheFormsTimersAndWaitsRunAtTheScale)
{
    SetTimeScale(0.1);
    // Made after the scale is set: the form sets its intervals as it is built. The old form
    // goes first, or its end would take the new one's place as the surface of the waits.
    fake.reset();
    fake = std::make_unique<testsupport::FakeForm>();
    EXPECT_EQ(controls().tmrGo.interval(), 500u);
    EXPECT_EQ(controls().tmrDots.interval(), 146u);
    EXPECT_EQ(controls().tmrSysTrayAnim.interval(), 70u);

    const std::uint32_t start = controls().clock.now;
    WaitMilliseconds(7000);
    EXPECT_EQ(controls().events.pumpedFor, std::vector<std::uint32_t>{701}) << "more than 700 ms, in one sleep";
    EXPECT_EQ(controls().clock.now - start, 701u);
}

TEST(TimeScaleText, WritesPlainDecimals)
{
    EXPECT_EQ(TimeScaleText(0.02), "0.02");
    EXPECT_EQ(TimeScaleText(0.1), "0.1");
    EXPECT_EQ(TimeScaleText(0.0000001), "0.0000001");
    EXPECT_EQ(TimeScaleText(1), "1");
}

} // namespace
