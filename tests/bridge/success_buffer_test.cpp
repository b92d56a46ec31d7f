/*
 * Pins down the contract of StoreText and TakeText on the port's channel: a single slot that holds
 * at most 29 characters plus a zero, is overwritten by a newer text and is emptied by a take.
 */
#include "bridge_fixture.h"

using namespace testsupport;

namespace {

TEST_F(BridgeFixture, TakeCopiesTheTextWithItsZeroAndEmptiesTheBuffer)
{
    const std::string longest(29, 'x');
    port->channel().StoreText(longest);
    char buffer[31];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(port->channel().TakeText(buffer), 0);
    EXPECT_EQ(std::string(buffer, 29), longest);
    EXPECT_EQ(buffer[29], '\0') << "the zero is the 30th byte";
    EXPECT_EQ(buffer[30], '#') << "nothing behind the zero is touched";
    EXPECT_EQ(port->channel().TakeText(buffer), -1) << "a text is taken once";
}

TEST_F(BridgeFixture, AnEmptyBufferLeavesTheCallersThirtyBytesAlone)
{
    // No zero is written when there is nothing to take, so the check below compares all 30 bytes
    // by an explicit length.
    char buffer[30];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(port->channel().TakeText(buffer), -1);
    EXPECT_EQ(std::string(buffer, 30), std::string(30, '#'));
}

TEST_F(BridgeFixture, ANewTextReplacesOneNotTakenAndNoneExceedsTwentyNineBytes)
{
    port->channel().StoreText("first");
    port->channel().StoreText(std::string(40, 'y'));
    char buffer[30];
    ASSERT_EQ(port->channel().TakeText(buffer), 0);
    EXPECT_EQ(std::string(buffer), std::string(29, 'y'));
}

} // namespace
