/*
 * Sends unit data files through an open port to a simulated unit, then checks the requests, the
 * blocks written and the texts the window got. A download takes three calls in order:
 * PrepareCodeDownload announces the file's length with request 12, then come commands 13 and 14,
 * and 14 writes the file in blocks of up to 2048 bytes. Path and length stay in the channel
 * between the calls, so several tests change the file or the unit in between and expect command 14
 * to fail. Each test starts with an opened unit, an empty journal and a temporary folder that is
 * removed afterwards.
 */
#include "bridge_fixture.h"

#include <filesystem>
#include <functional>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <fstream>
#include <numeric>

using namespace testsupport;

namespace {

class CodeDownload : public BridgeFixture {
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folder.
        folder = std::filesystem::temp_directory_path() / ("tethra-code-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        // The unit is present before OpenDevice runs, so OpenDevice itself opens it and no arrival
        // is needed.
        backend->plug("u", unit, false);
        port->OpenDevice(window);
        ASSERT_TRUE(waitForJournal(5));
        // The reader must have ended too: its texts go through the same one-text buffer as the
        // "Size:" texts, and the tests compare the whole journal.
        ASSERT_TRUE(waitForReader());
        journal.clear();
    }
    void TearDown() override
    {
        // The port is destroyed before the folder is deleted, so the library is gone by the time
        // its files are.
        BridgeFixture::TearDown();
        std::filesystem::remove_all(folder);
    }

    // Uses the same path on each call, so a second call replaces the content of a file that may
    // already have been announced. Several tests rely on this.
    std::string writeFile(const std::vector<std::uint8_t>& bytes)
    {
        auto path = (folder / "tempsz.pp").string();
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a caller hands the path to the library.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Makes content in which a misplaced block shows. With i * 7 alone the bytes would repeat
    // every 256; i / 256 shifts each further run by one, so byte 0 is 0, byte 256 is 1 (1793
    // modulo 256) and byte 2048, the first of the second block, is 8.
    static std::vector<std::uint8_t> pattern(std::size_t size)
    {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        return bytes;
    }

    // The program's order: announce, command 13, command 14.
    int program(const std::string& path)
    {
        // A failed announcement gives -2, which keeps it apart from the -1 of a failed command 14.
        if (port->channel().PrepareCodeDownload(path.c_str()) != 0)
            return -2;
        EXPECT_EQ(port->channel().DispatchDeviceMessage(13), 0);
        return port->channel().DispatchDeviceMessage(14);
    }

    // Searches from the newest record back, as earlier announcements stay in the backend's list.
    // Byte 1 of a record is the request number; bytes 2 and 3 hold the value and bytes 4 and 5 the
    // index, low byte first. With no request 12 at all, the result is an empty Record.
    FakeUnitBackend::Record lastRequest12() const
    {
        const auto records = backend->records();
        const auto it = std::find_if(records.rbegin(), records.rend(), [](const auto& r) { return r[1] == 12; });
        return it == records.rend() ? FakeUnitBackend::Record{} : *it;
    }

    std::shared_ptr<unitsim::SimulatedUnit> unit = makeUnit();
    std::filesystem::path folder;
};

TEST_F(CodeDownload, BlocksProgressAndLengthAnnouncement)
{
    struct Case {
        std::size_t size;
        std::vector<std::size_t> writes;
        std::vector<std::string> texts;
        std::uint16_t value, index;
    };
    // The length is split into 16-bit halves: 70000 is 0x11170, so the value is 0x1170 (4464) and
    // the index 1. Empty lists of writes and texts mean that only the count of writes and the last
    // text are checked.
    const Case cases[] = {
        {5000, {2048, 2048, 904}, {"Size: 2048", "Size: 4096", "Size: 5000"}, 5000, 0},
        {4096, {2048, 2048}, {"Size: 2048", "Size: 4096"}, 4096, 0},
        {1, {1}, {"Size: 1"}, 1, 0},
        // Above 65535 bytes the high half of the length travels as the index.
        {70000, {}, {}, static_cast<std::uint16_t>(70000 & 0xFFFF), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        journal.clear();
        const auto bytes = pattern(c.size);
        // The backend's list of writes grows over all cases, so the writes of this case are those
        // after this position.
        const std::size_t writesBefore = backend->writeSizes().size();
        EXPECT_EQ(program(writeFile(bytes)), 0);
        const auto r12 = lastRequest12();
        EXPECT_EQ(r12[0], 0x40);
        EXPECT_EQ(r12[2] | r12[3] << 8, c.value);
        EXPECT_EQ(r12[4] | r12[5] << 8, c.index);
        EXPECT_EQ(r12[6] | r12[7] << 8, 0);
        const auto sizes = backend->writeSizes();
        const std::vector<std::size_t> writes(sizes.begin() + static_cast<std::ptrdiff_t>(writesBefore), sizes.end());
        if (!c.writes.empty()) {
            EXPECT_EQ(writes, c.writes);
            // No wait is needed: the window has handled the texts of a transfer by the time
            // command 14 returns.
            EXPECT_EQ(journal, c.texts);
        } else {
            // 34 full blocks make 69632 bytes, and a 35th write carries the remaining 368.
            EXPECT_EQ(writes.size(), 35u);
            EXPECT_EQ(journal.back(), "Size: 70000");
        }
        EXPECT_EQ(unit->image(), bytes);
        EXPECT_EQ(port->channel().codeLength(), 0u) << "a transfer forgets its announcement";
        EXPECT_TRUE(port->channel().codePath().empty());
    }
}

TEST_F(CodeDownload, LineEndAndEndOfFileBytesPassUnchanged)
{
    const std::vector<std::uint8_t> bytes{0x0D, 0x0A, 0x1A, 0x00, 0x1A, 0x0A, 0x0D, 0x0D};
    EXPECT_EQ(program(writeFile(bytes)), 0);
    EXPECT_EQ(unit->image(), bytes);
    EXPECT_EQ(journal, std::vector<std::string>{"Size: 8"});
}

TEST_F(CodeDownload, EmptyFileIsAnnouncedButNeverWritten)
{
    const auto path = writeFile({});
    EXPECT_EQ(port->channel().PrepareCodeDownload(path.c_str()), 0);
    // A length of 0 is still announced with request 12; it is command 14 that then fails, without
    // a write or a text.
    const auto r12 = lastRequest12();
    EXPECT_EQ(r12[2] | r12[3] << 8 | r12[4] << 16 | r12[5] << 24, 0);
    EXPECT_EQ(port->channel().DispatchDeviceMessage(14), -1);
    EXPECT_TRUE(backend->writeSizes().empty());
    EXPECT_TRUE(journal.empty());
}

TEST_F(CodeDownload, EachTransferNeedsItsOwnAnnouncement)
{
    EXPECT_EQ(port->channel().DispatchDeviceMessage(14), -1) << "nothing announced";
    EXPECT_EQ(program(writeFile(pattern(3000))), 0);
    // Two writes so far, 2048 and 952 bytes. The count must stay the same through both refused
    // transfers below.
    const std::size_t writes = backend->writeSizes().size();
    EXPECT_EQ(port->channel().DispatchDeviceMessage(14), -1) << "a second transfer right after the first";
    EXPECT_EQ(backend->writeSizes().size(), writes);

    // SetFileSize names a path but leaves the length at 0: a 3000-byte file does not match.
    port->channel().SetCodePath(writeFile(pattern(3000)).c_str());
    EXPECT_EQ(port->channel().DispatchDeviceMessage(14), -1);
    EXPECT_EQ(backend->writeSizes().size(), writes);
}

TEST_F(CodeDownload, AFileThatChangedSinceTheAnnouncementIsNotSent)
{
    // One byte less and one byte more than the announced 5000: the length has to match exactly, so
    // a longer file is not cut to the announced length either.
    for (std::size_t later : {4999u, 5001u}) {
        SCOPED_TRACE(later);
        const auto path = writeFile(pattern(5000));
        ASSERT_EQ(port->channel().PrepareCodeDownload(path.c_str()), 0);
        writeFile(pattern(later));
        EXPECT_EQ(port->channel().DispatchDeviceMessage(14), -1);
        EXPECT_TRUE(backend->writeSizes().empty());
    }
}

TEST_F(CodeDownload, AnnouncementFailures)
{
    EXPECT_EQ(port->channel().PrepareCodeDownload((folder / "missing").string().c_str()), -1);
    // The unit refusing request 12 keeps the earlier announcement.
    ASSERT_EQ(port->channel().PrepareCodeDownload(writeFile(pattern(10)).c_str()), 0);
    // From here the unit no longer answers, so request 12 for the 20-byte file fails. The channel
    // must then still hold the 10 bytes of the earlier announcement, not the new length.
    unit->unplug();
    EXPECT_EQ(port->channel().PrepareCodeDownload(writeFile(pattern(20)).c_str()), -1);
    EXPECT_EQ(port->channel().codeLength(), 10u);
}

// Only a plain file whose whole length request 12 can carry is announced; anything else is
// refused before the unit hears of it, and the earlier announcement stays.
TEST_F(CodeDownload, OnlyALengthThatFitsTheAnnouncementIsAnnounced)
{
    const auto path = folder / "tempsz.pp";
    struct Case {
        const char* why;
        std::function<void()> make;
        bool announced;
        std::uint16_t value, index;
    };
    // Request 12 has 32 bits for the length. 0x100000001 would keep only its low 32 bits, which
    // are 1, while 0xFFFFFFFF still fits and fills both halves with 0xFFFF. The large files are
    // grown with resize_file, so the test does not have to write 4 GiB.
    const Case cases[] = {
        {"a folder has no length to program", [&] { std::filesystem::create_directory(path); }, false, 0, 0},
        {"4 GiB and one byte would be announced as 1 byte",
         [&] {
             std::ofstream(path, std::ios::binary).put('x');
             std::filesystem::resize_file(path, 0x100000001ULL);
         },
         false, 0, 0},
        {"the longest length that fits is announced whole",
         [&] {
             std::ofstream(path, std::ios::binary).put('x');
             std::filesystem::resize_file(path, 0xFFFFFFFFULL);
         },
         true, 0xFFFF, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case begins with a valid announcement of 10 bytes, so that a refusal can be seen to
        // leave it in place.
        ASSERT_EQ(port->channel().PrepareCodeDownload(writeFile(pattern(10)).c_str()), 0);
        std::filesystem::remove_all(path);
        c.make();
        // Counted after the 10-byte announcement, so any further record would come from the path
        // under test.
        const std::size_t before = backend->records().size();
        EXPECT_EQ(port->channel().PrepareCodeDownload(path.string().c_str()), c.announced ? 0 : -1);
        if (c.announced) {
            const auto r12 = lastRequest12();
            EXPECT_EQ(r12[2] | r12[3] << 8, c.value);
            EXPECT_EQ(r12[4] | r12[5] << 8, c.index);
            EXPECT_EQ(port->channel().codeLength(), 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(backend->records().size(), before) << "the unit heard of it";
            EXPECT_EQ(port->channel().codeLength(), 10u);
        }
        // The next round's writeFile needs this path for a plain file and could not create one
        // where a folder stands.
        std::filesystem::remove_all(path);
    }
}

#ifndef _WIN32 // no pipes in the file system there, and links need rights the tests lack
// What takes the unit data file's place after the program wrote it is never read through: a link
// to data meant for no unit, a pipe that would hold the library up for good, a folder.
TEST_F(CodeDownload, OnlyAPlainFileIsAnnouncedOrSent)
{
    const auto elsewhere = folder / "elsewhere";
    // These are 20 bytes, the same length as the file announced below. A link to them would pass a
    // comparison of lengths, so the transfer has to refuse it for being a link.
    std::ofstream(elsewhere, std::ios::binary) << "data of another unit";
    const auto path = folder / "tempsz.pp";
    const std::pair<const char*, std::function<void()>> places[] = {
        {"a link", [&] { std::filesystem::create_symlink(elsewhere, path); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a folder", [&] { std::filesystem::create_directory(path); }},
    };
    for (const auto& [what, plant] : places) {
        SCOPED_TRACE(what);
        std::filesystem::remove_all(path);
        plant();
        EXPECT_EQ(port->channel().PrepareCodeDownload(path.c_str()), -1) << "announced";
        // Put there between the announcement and the transfer.
        std::filesystem::remove_all(path);
        ASSERT_EQ(port->channel().PrepareCodeDownload(writeFile(pattern(20)).c_str()), 0);
        // Removing a link leaves its target alone, so "elsewhere" survives the rounds.
        std::filesystem::remove(path);
        plant();
        EXPECT_EQ(port->channel().DispatchDeviceMessage(14), -1) << "sent";
        EXPECT_TRUE(backend->writeSizes().empty());
    }
    std::filesystem::remove_all(path);
}
#endif

#ifdef __linux__
// /proc's files say they hold nothing and read as much as they like.
TEST_F(CodeDownload, NoMoreIsSentThanWasAnnounced)
{
    ASSERT_EQ(port->channel().PrepareCodeDownload("/proc/self/status"), 0);
    const auto r12 = lastRequest12();
    // An empty Record would also give a length of 0, so this line is what shows that request 12
    // was really sent.
    EXPECT_EQ(r12[1], 12);
    EXPECT_EQ(r12[2] | r12[3] << 8 | r12[4] << 16 | r12[5] << 24, 0) << "announced as empty";
    EXPECT_EQ(port->channel().DispatchDeviceMessage(14), -1);
    EXPECT_TRUE(backend->writeSizes().empty());
}
#endif

TEST_F(CodeDownload, ShortWritesAreNotRepeatedAndFailTheTransfer)
{
    unitsim::Faults faults;
    faults.shortWrites = true;
    auto shortUnit = makeUnit("12A0523", faults);
    backend->unplug("u");
    // This unit arrives while the port is already in use, and the arrival makes the port open it.
    // The texts of the removal and of the new open are cleared below.
    backend->plug("s", shortUnit);
    ASSERT_TRUE(waitForReader());
    journal.clear();
    EXPECT_EQ(program(writeFile(pattern(5000))), -1);
    // The unit takes half of each block: 1024 of 2048, 1024 of 2048 and 452 of 904, 2500 in all.
    // Three writes means that the missing halves were not sent again, and the texts count what was
    // taken, not what was offered.
    EXPECT_EQ(backend->writeSizes().size(), 3u);
    EXPECT_EQ(journal, (std::vector<std::string>{"Size: 1024", "Size: 2048", "Size: 2500"}));
}

TEST_F(CodeDownload, AFailedWriteStopsTheTransfer)
{
    unitsim::Faults faults;
    // The first block of 2048 bytes passes whole and the second only up to byte 3000, which is 952
    // bytes. A file of 8000 bytes would need four writes.
    faults.unplugAfterCodeBytes = 3000;
    auto dying = makeUnit("12A0523", faults);
    backend->unplug("u");
    backend->plug("d", dying);
    ASSERT_TRUE(waitForReader());
    journal.clear();
    EXPECT_EQ(program(writeFile(pattern(8000))), -1);
    EXPECT_EQ(backend->writeSizes().size(), 3u) << "the third write fails and nothing follows";
    EXPECT_EQ(journal, (std::vector<std::string>{"Size: 2048", "Size: 3000"}));
}

} // namespace
