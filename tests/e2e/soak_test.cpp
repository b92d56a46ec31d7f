// One program through many units in a row, as at a dealer's bench: each unit is plugged in,
// updated and pulled out, and the program goes back to waiting. Whatever one unit costs must be
// given back: the program's open files end where they started, its resident memory grows by at
// most 1 MB, and at the end it exits cleanly (under AddressSanitizer: with nothing leaked).
// HALVORAN_SOAK_CYCLES sets the number of units (bench/soak runs 100).

#include "program_fixture.h"

#include <charconv>
#include <cstdlib>
#include <map>

namespace {

using namespace e2e;

constexpr int kDefaultCycles = 20;
constexpr long kRssGrowthBoundKb = 1024;

struct Footprint {
    long residentKb = -1;
    std::map<int, std::string> files; // descriptor, what it names
};

Footprint footprintOf(pid_t pid)
{
    const fs::path process = "/proc/" + std::to_string(pid);
    Footprint footprint;
    std::ifstream status(process / "status");
    for (std::string line; std::getline(status, line);)
        if (startsWith(line, "VmRSS:"))
            footprint.residentKb = std::stol(line.substr(6));
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(process / "fd", error)) {
        std::error_code gone; // a descriptor closed while we look
        footprint.files[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), gone).string();
    }
    return footprint;
}

std::string describe(const std::map<int, std::string>& files)
{
    std::string text;
    for (const auto& [fd, target] : files)
        text += "  " + std::to_string(fd) + " -> " + target + "\n";
    return text;
}

class Soak : public UpdateRunFixture {
protected:
    // One unit plugged in, updated and pulled out; over once the program has seen it go and is
    // waiting for the next.
    void cycle()
    {
        const std::size_t from = program_->lines().size();
        ASSERT_NO_FATAL_FAILURE(startUnit());
        const auto serial = awaitProgram("status: Halvoran s/n : 12A0523", from);
        ASSERT_TRUE(serial) << "the unit was not recognised";
        const auto done = awaitProgram(kSuccess, *serial);
        ASSERT_TRUE(done) << "no success text";
        const auto status = unit_->stop(SIGTERM);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the unit did not quit";
        ASSERT_TRUE(awaitProgram("journal: Device is removed", *done)) << "the removal was not seen";
        ASSERT_TRUE(awaitProgram("tray: waiting", *done)) << "the program did not go back to waiting";
    }
};

TEST_F(Soak, UnitAfterUnitTheProgramGivesBackWhatEachTook)
{
    int cycles = kDefaultCycles;
    if (const char* wanted = std::getenv("HALVORAN_SOAK_CYCLES"); wanted != nullptr && *wanted != '\0') {
        const std::string_view text(wanted);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), cycles);
        ASSERT_TRUE(error == std::errc() && end == text.data() + text.size() && cycles > 0)
            << "HALVORAN_SOAK_CYCLES=\"" << text << "\" is not a number of cycles from 1 up";
    }
    ASSERT_NO_FATAL_FAILURE(startServer({"--generate", "200"}));
    ASSERT_NO_FATAL_FAILURE(startProgram());

    // The first unit loads what the program has not needed before (the library's reader, the
    // HTTP client, the window's backing store); only what comes after it counts.
    ASSERT_NO_FATAL_FAILURE(cycle());
    const Footprint start = footprintOf(program_->pid());
    for (int i = 0; i < cycles; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i + 1));
        ASSERT_NO_FATAL_FAILURE(cycle());
    }
    const Footprint end = footprintOf(program_->pid());

    std::cout << "soak: " << cycles << " cycles after one to warm up\n"
              << "soak: RSS " << start.residentKb << " kB at the start, " << end.residentKb << " kB at the end\n"
              << "soak: open files " << start.files.size() << " at the start, " << end.files.size() << " at the end\n";
    EXPECT_EQ(end.files.size(), start.files.size()) << "at the start:\n"
                                                    << describe(start.files) << "at the end:\n"
                                                    << describe(end.files);
#if HALVORAN_SANITIZED
    // The sanitizers hold freed memory in quarantine and map shadow memory as it is touched.
    std::cout << "soak: RSS bound not checked: a sanitized build's resident memory says nothing of leaks\n";
#else
    ASSERT_GT(start.residentKb, 0);
    EXPECT_LE(end.residentKb - start.residentKb, kRssGrowthBoundKb);
#endif

    // Ended as the session ends it, the program exits cleanly; under AddressSanitizer that
    // includes the leak check of everything it still holds.
    const auto ended = program_->stop(SIGTERM, 30s);
    ASSERT_TRUE(ended) << "the program did not end on TERM";
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "wait status " << *ended;
}

} // namespace
