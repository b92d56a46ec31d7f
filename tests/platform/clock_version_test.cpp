#include "platform/clock.h"
#include "platform/version.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {

TEST(Clock, TicksKeepPaceWithTheMonotonicClock)
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto before = std::chrono::steady_clock::now();
    const std::uint32_t first = tickCount();
    // Unsigned subtraction, as callers do, so that a wrap in between does no harm.
    std::uint32_t elapsed = 0;
    while ((elapsed = tickCount() - first) < 20 && std::chrono::steady_clock::now() - before < 5s) {
        std::this_thread::yield();
    }
    const auto after = std::chrono::steady_clock::now();

    EXPECT_GE(elapsed, 20u) << "the ticks move";
    EXPECT_LE(elapsed, static_cast<std::uint32_t>(duration_cast<milliseconds>(after - before).count()) + 1)
        << "and not faster than milliseconds";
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
