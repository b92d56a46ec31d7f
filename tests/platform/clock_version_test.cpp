#include "platform/clock.h"
#include "platform/version.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// The tick counter may move in steps (Windows: about 16 ms; Wine: up to 20 ms and more under
// load), so a single reading can be stale by a whole step. An edge, the reading at which the
// value changes, is not: the counter moved after the reading before it began and before this
// one ended, which brackets the moment with the monotonic clock.
struct TickEdge {
    std::uint32_t ticks;
    std::chrono::steady_clock::time_point after;  // the reading before this one began
    std::chrono::steady_clock::time_point before; // this reading had ended
};

// The first edge at least minTicks after from (unsigned subtraction, so a wrap does no harm).
std::optional<TickEdge> nextTickEdge(std::uint32_t from, std::uint32_t minTicks)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto previousStart = std::chrono::steady_clock::now();
    std::uint32_t previous = tickCount();
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        const std::uint32_t now = tickCount();
        const auto end = std::chrono::steady_clock::now();
        if (now != previous && now - from >= minTicks)
            return TickEdge{now, previousStart, end};
        if (end > deadline)
            return std::nullopt;
        previous = now;
        previousStart = start;
        std::this_thread::yield();
    }
}

TEST(Clock, TicksKeepPaceWithTheMonotonicClock)
{
    using std::chrono::ceil;
    using std::chrono::floor;
    using std::chrono::milliseconds;
    const auto first = nextTickEdge(tickCount(), 1);
    ASSERT_TRUE(first) << "the ticks move";
    const auto last = nextTickEdge(first->ticks, 200);
    ASSERT_TRUE(last) << "200 ticks within 5 s";

    const auto ticks = static_cast<std::int64_t>(last->ticks - first->ticks);
    // One more for each end: the counter drops the fraction of its millisecond.
    const std::int64_t shortest = floor<milliseconds>(last->after - first->before).count() - 2;
    const std::int64_t longest = ceil<milliseconds>(last->before - first->after).count() + 2;
    EXPECT_GE(ticks, shortest) << "not slower than milliseconds";
    EXPECT_LE(ticks, longest) << "and not faster";
}

// A record whose every byte is marked, to see which ones the query writes.
OsVersionRecord markedRecord(std::uint32_t size)
{
    OsVersionRecord record;
    std::memset(&record, 0xAB, sizeof record);
    record.size = size;
    return record;
}

TEST(Version, BasicRecordIsWindowsXpAndEndsAtTheServicePack)
{
    OsVersionRecord record = markedRecord(kOsVersionBasicSize);
    ASSERT_TRUE(queryOsVersion(record));

    EXPECT_EQ(record.size, kOsVersionBasicSize);
    EXPECT_EQ(record.platformId, 2u);
#ifdef _WIN32
    // The system's own answer: some NT system from Windows 2000 on.
    EXPECT_GE(record.majorVersion, 5u);
    EXPECT_NE(record.buildNumber, 0xABABABABu);
#else
    EXPECT_EQ(record.majorVersion, 5u);
    EXPECT_EQ(record.minorVersion, 1u);
    EXPECT_EQ(record.buildNumber, 2600u);
    EXPECT_STREQ(record.servicePack, "Service Pack 3");
#endif
    EXPECT_EQ(record.servicePackMajor, 0xABABu) << "a basic caller's buffer ends before it";
    EXPECT_EQ(record.productType, 0xABu);
}

TEST(Version, ExtendedRecordAddsServicePackAndProductType)
{
    OsVersionRecord record = markedRecord(kOsVersionExtendedSize);
    ASSERT_TRUE(queryOsVersion(record));

#ifdef _WIN32
    EXPECT_NE(record.servicePackMajor, 0xABABu);
    EXPECT_NE(record.productType, 0xABu);
#else
    EXPECT_EQ(record.majorVersion, 5u);
    EXPECT_EQ(record.minorVersion, 1u);
    EXPECT_STREQ(record.servicePack, "Service Pack 3");
    EXPECT_EQ(record.servicePackMajor, 3u);
    EXPECT_EQ(record.servicePackMinor, 0u);
    EXPECT_EQ(record.productType, 1u);
#endif
}

TEST(Version, AnyOtherSizeIsRefusedAndLeavesTheRecordAlone)
{
    for (const std::uint32_t size : {0u, 147u, 149u, 152u, 155u, 157u, 0xFFFFFFFFu}) {
        OsVersionRecord record = markedRecord(size);
        const OsVersionRecord untouched = record;
        EXPECT_FALSE(queryOsVersion(record)) << size;
        EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0) << size;
    }
}

} // namespace
