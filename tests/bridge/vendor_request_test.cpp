/*
 * Checks how a request record is laid out, how reply bytes become text, and how the channel sends
 * requests through a fake backend. The first tests call the free functions directly. The
 * VendorRequests tests open the port and let its reader finish first, so that the requests and
 * texts they look at are their own. Dispatched reads leave their text in the success buffer, where
 * take() collects it, while general requests bring their reply back in the caller's record.
 */
#include "bridge_fixture.h"

#include <algorithm>

using namespace testsupport;
using tethra::VendorRequest;

namespace {

TEST(VendorRecord, BuildWritesSetUpBytesAndZeroesOnlyTheDataArea)
{
    VendorRequest record;
    // The 0xEE fill lets the checks below tell bytes that were zeroed from bytes that were not
    // written.
    record.fill(0xEE);
    ASSERT_EQ(tethra::BuildRequest(record, 0x40, 12, 0x11170, 0x2A0001, 8), 0);
    // Value and index keep their low 16 bits, little-endian.
    const std::uint8_t setUp[] = {0x40, 12, 0x70, 0x11, 0x01, 0x00, 8, 0};
    EXPECT_TRUE(std::equal(std::begin(setUp), std::end(setUp), record.begin()));
    EXPECT_TRUE(std::all_of(record.begin() + 8, record.begin() + 64, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(record.begin() + 64, record.end(), [](auto b) { return b == 0xEE; }));
}

TEST(VendorRecord, LengthAboveFiftySixIsRefusedWithDataUntouched)
{
    VendorRequest record;
    record.fill(0xEE);
    // 57 is one more than the data area at offsets 8 to 63 can hold. The length byte is written
    // even so, which means a refused record is not left wholly unchanged.
    EXPECT_EQ(tethra::BuildRequest(record, 0xC0, 3, 0, 0, 57), -1);
    EXPECT_EQ(record[6], 57);
    EXPECT_TRUE(std::all_of(record.begin() + 8, record.end(), [](auto b) { return b == 0xEE; }));
}

// One reply with its two renderings. For {99, 100, 9} the digits are the leading 9, 1 and 9, while
// the hex form writes two digits per byte starting from the last byte: 09, 64, 63.
struct RenderCase {
    std::vector<std::uint8_t> bytes;
    const char* digits;
    const char* hexReversed;
};

TEST(VendorRecord, Renderings)
{
    const RenderCase cases[] = {
        {{0, 0}, "00", "0000"},
        {{5, 17}, "51", "1105"}, // first digit of each decimal value
        {{255}, "2", "ff"},      // 255 -> its hundreds digit
        {{99, 100, 9}, "919", "096463"},
        {{0x87, 0xD6, 0x12, 0x00}, "1210", "0012d687"}, // little-endian number, most significant first
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tethra::RenderDigits(c.bytes), c.digits);
        EXPECT_EQ(tethra::RenderHexReversed(c.bytes), c.hexReversed);
    }
}

class VendorRequests : public BridgeFixture {
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        unit = makeUnit();
        backend->plug("u", unit, false);
        port->OpenDevice(window);
        // The five texts are the open message and four identity answers. The reader must also have
        // ended, or its requests could still mix with those of the test.
        ASSERT_TRUE(waitForJournal(5));
        ASSERT_TRUE(waitForReader());
        journal.clear();
        // The backend keeps the identity requests in its list, so this index marks where the
        // test's own records begin.
        first = backend->records().size();
    }

    std::vector<FakeUnitBackend::Record> newRecords() const
    {
        auto all = backend->records();
        return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
    }

    // Reports "<empty>" when TakeText answers -1. Taking empties the buffer, so checks on the same
    // text cannot call this twice.
    std::string take()
    {
        char buffer[30] = {};
        return port->channel().TakeText(buffer) == 0 ? std::string(buffer) : std::string("<empty>");
    }

    std::shared_ptr<unitsim::SimulatedUnit> unit;
    std::size_t first = 0;
};

TEST_F(VendorRequests, CommandTable)
{
    struct Row {
        std::int32_t command;
        int result;
        std::uint8_t type, request, index, length;
        const char* text; // left in the success buffer
    };
    // The rows share one unit and depend on their order: the first 10 reads eight zeros, 11
    // changes the unit, and the second 10 reads eight ones.
    const Row rows[] = {
        {0, 0, 0xC0, 0, 0, 2, "21"},           {1, 0, 0xC0, 1, 0, 2, "10"},         {2, 0, 0xC0, 2, 0, 2, "00"},
        {3, 0, 0xC0, 3, 0, 4, "0c410517"},     {10, 0, 0xC0, 10, 0, 8, "00000000"}, // not erased yet
        {11, 0, 0x40, 11, 0x12, 0, "<empty>"}, {10, 0, 0xC0, 10, 0, 8, "11111111"}, {13, 0, 0x40, 13, 0, 0, "<empty>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        const std::size_t before = backend->records().size();
        EXPECT_EQ(port->channel().DispatchDeviceMessage(row.command), row.result);
        EXPECT_EQ(take(), row.text);
        const auto records = backend->records();
        ASSERT_EQ(records.size(), before + 1);
        const auto& r = records.back();
        EXPECT_EQ(r[0], row.type);
        EXPECT_EQ(r[1], row.request);
        // Bytes 2 to 7 are three 16-bit fields with the low byte first: value, index and length.
        EXPECT_EQ(r[2] | r[3] << 8, 0);
        EXPECT_EQ(r[4] | r[5] << 8, row.index);
        EXPECT_EQ(r[6] | r[7] << 8, row.length);
        // Only reads, type 0xC0, offer the device room for a reply.
        EXPECT_EQ(backend->outputSizeOf(before), row.type == 0xC0 ? row.length : 0u);
        // The record as it leaves: 0x01 over the data area, zero behind it.
        EXPECT_TRUE(std::all_of(r.begin() + 8, r.begin() + 64, [](auto b) { return b == 0x01; }));
        EXPECT_TRUE(std::all_of(r.begin() + 64, r.end(), [](auto b) { return b == 0; }));
    }
    EXPECT_TRUE(journal.empty()) << "read results are left for the caller, not posted";
}

TEST_F(VendorRequests, CodesOutsideTheTableFailWithoutARequest)
{
    for (std::int32_t code : {4, 5, 6, 7, 8, 9, 12, 15, 255, -1}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(port->channel().DispatchDeviceMessage(code), -1);
    }
    // A refused code differs from a failed read: nothing reaches the backend, and no "Fail" is
    // stored.
    EXPECT_TRUE(newRecords().empty());
    EXPECT_EQ(take(), "<empty>");
}

TEST_F(VendorRequests, FailedReadLeavesFailAndCommandLeavesNothing)
{
    unit->unplug(); // every request now stalls
    EXPECT_EQ(port->channel().DispatchDeviceMessage(3), -1);
    EXPECT_EQ(take(), "Fail");
    // Code 13 has no reply to render, so its failure shows in the result alone.
    EXPECT_EQ(port->channel().DispatchDeviceMessage(13), -1);
    EXPECT_EQ(take(), "<empty>");
}

TEST_F(VendorRequests, ShortAndEmptyRepliesRenderOnlyWhatCame)
{
    // Two of the four serial bytes: a four-digit text.
    backend->setBeforeRequest([](int) {});
    // The serial bytes arrive as 17 05 41 0c, so the first two, reversed, give "0517".
    backend->setClaimedCount(2);
    EXPECT_EQ(port->channel().DispatchDeviceMessage(3), 0);
    EXPECT_EQ(take(), "0517");
    // No bytes at all: an empty success buffer.
    port->channel().StoreText("stale");
    // The call still succeeds, but the older text must not survive it and pass for this reply.
    backend->setClaimedCount(0);
    EXPECT_EQ(port->channel().DispatchDeviceMessage(0), 0);
    EXPECT_EQ(take(), "<empty>");
}

TEST_F(VendorRequests, ADeviceClaimingMoreBytesThanAskedIsClamped)
{
    // Each claim exceeds the 8 and 4 bytes asked for below: 9 is just above the larger, 56 fills
    // the data area, 57 passes its end, and the last is the largest 32-bit count.
    for (std::uint32_t claimed : {9u, 56u, 57u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(claimed);
        backend->setClaimedCount(claimed);
        EXPECT_EQ(port->channel().DispatchDeviceMessage(10), 0);
        EXPECT_EQ(take().size(), 8u) << "never more characters than the read asked bytes";
        EXPECT_EQ(port->channel().DispatchDeviceMessage(3), 0);
        EXPECT_EQ(take(), "0c410517");
    }
}

TEST_F(VendorRequests, GeneralMessageSendsTheCallersRecordUnchanged)
{
    VendorRequest record{};
    record[0] = 0x40;
    record[1] = 11;
    record[4] = 0x12;
    // Offset 20 lies in the data area, which a dispatched command fills with 0x01. Here it must
    // reach the backend as given.
    record[20] = 0x99; // the caller's data stays as it was
    port->channel().StoreText("kept");
    EXPECT_EQ(port->channel().SendGeneralRequest(record.data()), 0);
    const auto sent = newRecords();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], record);
    EXPECT_EQ(backend->outputSizeOf(first), 0u);
    EXPECT_EQ(take(), "kept") << "the success buffer is not touched";
    EXPECT_TRUE(unit->erased());

    // A read through a caller's record: the count comes back at offset 69.
    VendorRequest read{};
    read[0] = 0xC0;
    read[1] = 3;
    read[6] = 4;
    EXPECT_EQ(port->channel().SendGeneralRequest(read.data()), 0);
    EXPECT_EQ(tethra::ReturnedCount(read), 4u);
    // The record keeps the bytes in arrival order: offset 8 holds the last pair of the text
    // "0c410517" and offset 11 its first.
    EXPECT_EQ(read[8], 0x17);
    EXPECT_EQ(read[11], 0x0c);
}

TEST_F(VendorRequests, GeneralMessageLimits)
{
    EXPECT_EQ(port->channel().SendGeneralRequest(nullptr), -1);
    VendorRequest record{};
    record[0] = 0xC0;
    record[6] = 57;
    EXPECT_EQ(port->channel().SendGeneralRequest(record.data()), -1);
    record[6] = 56;
    record[1] = 1;
    EXPECT_EQ(port->channel().SendGeneralRequest(record.data()), 0);
    EXPECT_EQ(newRecords().size(), 1u) << "only the 56-byte record was sent";
    // The reply room follows the caller's length byte, although the table asks only 2 bytes for
    // request 1.
    EXPECT_EQ(backend->outputSizeOf(first), 56u);
}

// A read before any open ends like one on an unplugged unit, with -1 and "Fail" in the buffer.
TEST_F(BridgeFixture, RequestsBeforeAnOpenFail)
{
    EXPECT_EQ(port->channel().DispatchDeviceMessage(10), -1);
    char buffer[30] = {};
    ASSERT_EQ(port->channel().TakeText(buffer), 0);
    EXPECT_STREQ(buffer, "Fail");
    EXPECT_EQ(port->channel().DispatchDeviceMessage(11), -1);
    VendorRequest record{};
    EXPECT_EQ(port->channel().SendGeneralRequest(record.data()), -1);
}

} // namespace
