/*
 * Checks how a text list becomes USB ids, how an interface path is built from an id, bus and
 * address and read back, and how environment variables become backend options. The first two are
 * plain calls compared with fixed values. The last runs in a fixture that gathers notices, since a
 * setting that cannot be used is reported there and replaced.
 */
#include "platform/device_backend.h"
#include "platform/notices.h"

#include <gtest/gtest.h>

#include <cstdlib>

using platform::UsbId;

namespace {

struct IdCase {
    const char* text;
    std::vector<UsbId> ids;
    std::vector<std::string> rejected;
    bool off;
};

TEST(UsbIds, AreReadFromTheSetting)
{
    // Both sides need exactly four hex digits, in either case: 12:34 is too short and 1209:00012
    // too long. The signed and 0x entries do have four characters a side, so a check of length
    // alone would let them through. An empty text is not off; it merely yields no ids.
    const IdCase cases[] = {
        {"1209:0001", {{0x1209, 0x0001}}, {}, false},
        {"1209:0001,ABCD:ef01", {{0x1209, 0x0001}, {0xabcd, 0xef01}}, {}, false},
        {" 1209:0001 ; abcd:ef01 ", {{0x1209, 0x0001}, {0xabcd, 0xef01}}, {}, false},
        {"12:34,1209:0001,1209:00012,x:y,12090001",
         {{0x1209, 0x0001}},
         {"12:34", "1209:00012", "x:y", "12090001"},
         false},
        {"-209:0001,+209:0001,1209:0x01", {}, {"-209:0001", "+209:0001", "1209:0x01"}, false},
        {"none", {}, {}, true},
        {"OFF", {}, {}, true},
        {"", {}, {}, false},
    };
    for (const auto& c : cases) {
        const auto list = platform::parseUsbIds(c.text);
        EXPECT_EQ(list.ids, c.ids) << c.text;
        EXPECT_EQ(list.rejected, c.rejected) << c.text;
        EXPECT_EQ(list.off, c.off) << c.text;
    }
}

TEST(UsbPaths, KeepTheThirdCharacterRuleAndNameOneUnit)
{
    const std::string path = platform::usbInterfacePath({0x1209, 0x0001}, 1, 5);
    EXPECT_EQ(path, "\\\\?\\usb#vid_1209&pid_0001#001.005#{f8eb5fb8-a75f-4d93-ac57-6ade060026de}");

    std::string opened = path;
    opened[2] = '.'; // what the library opens
    for (const std::string& form : {path, opened}) {
        const auto location = platform::usbLocationFromPath(form);
        ASSERT_TRUE(location) << form;
        // The extra parentheses keep the comma within the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(location->id, (UsbId{0x1209, 0x0001}));
        EXPECT_EQ(location->bus, 1);
        EXPECT_EQ(location->address, 5);
    }
    EXPECT_TRUE(
        platform::usbLocationFromPath("\\\\?\\USB#VID_1209&PID_0001#001.005#{F8EB5FB8-A75F-4D93-AC57-6ADE060026DE}"));

    // The second to sixth entries each spoil one part of a good path: the GUID, a hex digit, the
    // address, the separator, the end. The trailing x shows that a match must cover the whole
    // text.
    for (const char* other : {
             "\\\\?\\sim#u#{f8eb5fb8-a75f-4d93-ac57-6ade060026de}",
             "\\\\?\\usb#vid_1209&pid_0001#001.005#{00000000-a75f-4d93-ac57-6ade060026de}",
             "\\\\?\\usb#vid_12g9&pid_0001#001.005#{f8eb5fb8-a75f-4d93-ac57-6ade060026de}",
             "\\\\?\\usb#vid_1209&pid_0001#001.999#{f8eb5fb8-a75f-4d93-ac57-6ade060026de}",
             "\\\\?\\usb#vid_1209&pid_0001#001-005#{f8eb5fb8-a75f-4d93-ac57-6ade060026de}",
             "\\\\?\\usb#vid_1209&pid_0001#001.005#{f8eb5fb8-a75f-4d93-ac57-6ade060026de}x",
             "",
         }) {
        EXPECT_FALSE(platform::usbLocationFromPath(other)) << other;
    }
}

class UsbEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setNoticeSink([this](const std::string& sentence) { notices.push_back(sentence); });
    }
    void TearDown() override
    {
        platform::setNoticeSink(nullptr);
        // The environment outlives the fixture, so the names set by the tests are cleared, and USB
        // is left switched off for whatever runs next in the process.
        for (const char* name : {"HALVORAN_USB_ID", "HALVORAN_USB_CONTROL_TIMEOUT_MS", "HALVORAN_USB_WRITE_TIMEOUT_MS",
                                 "HALVORAN_USB_RESCAN"})
            ::unsetenv(name);
        ::setenv("HALVORAN_USB_ID", "none", 1);
    }
    std::vector<std::string> notices;
};

TEST_F(UsbEnvironment, SettingsThatCannotBeUsedAreNamedAndReplaced)
{
    ::setenv("HALVORAN_USB_ID", "abcd:ef01,bogus", 1);
    ::setenv("HALVORAN_USB_CONTROL_TIMEOUT_MS", "250", 1);
    ::setenv("HALVORAN_USB_WRITE_TIMEOUT_MS", "soon", 1);
    ::setenv("HALVORAN_USB_RESCAN", "1", 1);
    const auto options = platform::usbOptionsFromEnvironment();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->ids, (std::vector<UsbId>{{0xabcd, 0xef01}}));
    EXPECT_EQ(options->controlTimeoutMs, 250u);
    EXPECT_EQ(options->writeTimeoutMs, platform::UsbBackendOptions{}.writeTimeoutMs);
    EXPECT_TRUE(options->rescan);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[0].find("\"bogus\""), std::string::npos) << notices[0];
    EXPECT_NE(notices[1].find("HALVORAN_USB_WRITE_TIMEOUT_MS"), std::string::npos) << notices[1];
}

TEST_F(UsbEnvironment, NoUsableIdFallsBackToTheBuiltInOneAndNoneSwitchesUsbOff)
{
    ::setenv("HALVORAN_USB_ID", "zz", 1);
    const auto options = platform::usbOptionsFromEnvironment();
    ASSERT_TRUE(options);
    EXPECT_FALSE(options->ids.empty());
    // One more than a bad entry beside a good one brings: in the test above, bogus accounts for a
    // single notice.
    EXPECT_EQ(notices.size(), 2u);

    ::setenv("HALVORAN_USB_ID", "none", 1);
    EXPECT_FALSE(platform::usbOptionsFromEnvironment());
}

} // namespace
