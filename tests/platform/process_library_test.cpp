/*
 * Runs the process and shared-library calls against the live system, with the test program itself
 * as the known process to look for. The process tests take a list from runningProcesses(), check
 * that it succeeded and then search it by file name. Outside Windows, two tests bring processes of
 * their own: one forks short-lived children while scans run, the other starts a program under
 * another user id and polls until it is listed. The library tests load, call into and free a
 * system library, then try a path that does not exist.
 */
#include "platform/library.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdlib.h>
#include <string>
#include <vector>
#ifndef _WIN32
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#endif

using namespace platform;

namespace {

#ifdef _WIN32
const char* self()
{
    return __argv[0];
}
constexpr char kSystemLibrary[] = "kernel32.dll";
constexpr char kLengthExport[] = "lstrlenA";
#else
const char* self()
{
    // This is argv[0] as glibc keeps it, so it may be relative and then resolves only while the
    // working directory is the one the program was started in.
    return program_invocation_name;
}
constexpr char kSystemLibrary[] = "libc.so.6";
constexpr char kLengthExport[] = "strlen";
#endif

TEST(Process, TheProgramsFolderHoldsItsFile)
{
    // canonical() makes the path absolute and resolves symbolic links, so the folder expected is
    // that of the real file, not of a link to it.
    const auto file = std::filesystem::canonical(self());
    EXPECT_EQ(programFolder(), file.parent_path().string());
}

TEST(Process, RunningProcessesGoByTheirFullFileNameAndOwner)
{
    const auto processes = runningProcesses();
    ASSERT_TRUE(processes) << processes.error();
    // This test's own file name is longer than the kernel's 15-character short name.
    const std::string name = std::filesystem::path(self()).filename().string();
    // With 15 characters or fewer, a listing that gave the short name would match too and the test
    // would prove nothing.
    ASSERT_GT(name.size(), 15u);
    const auto own = std::find_if(processes.value().begin(), processes.value().end(),
                                  [&](const RunningProcess& process) { return process.name == name; });
    ASSERT_NE(own, processes.value().end());
    EXPECT_TRUE(own->ownUser);
    // Offending names are gathered, so one failure shows them all; the quotes make an empty name
    // visible.
    std::string notFileNames;
    for (const RunningProcess& listed : processes.value()) {
        if (listed.name.empty() || listed.name.find_first_of("/\\") != std::string::npos) {
            notFileNames += " \"" + listed.name + "\"";
        }
    }
    EXPECT_EQ(notFileNames, "") << "file names only";
}

#ifndef _WIN32
// A process of the user nobody, under a file name of its own; only root can start one.
class OtherUsersProcess {
public:
    // Returning early leaves pid_ at -1 and no folder made, which started() reports as false.
    explicit OtherUsersProcess(const std::string& name)
        : folder_(std::filesystem::temp_directory_path() / ("halvoran-process-test-" + std::to_string(::getpid())))
    {
        const std::string setpriv = "/usr/bin/setpriv";
        if (::geteuid() != 0 || ::access(setpriv.c_str(), X_OK) != 0) {
            return;
        }
        std::filesystem::create_directories(folder_);
        const auto program = folder_ / name;
        std::filesystem::copy_file("/bin/sleep", program);
        // The other user has to pass through this folder to run the copy in it, hence the rights
        // for others.
        std::filesystem::permissions(folder_,
                                     std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
        std::filesystem::permissions(program,
                                     std::filesystem::perms::owner_all | std::filesystem::perms::others_exec |
                                         std::filesystem::perms::others_read);
        // setpriv switches user and group and then executes the copy in the same process, so pid_
        // stays valid for it. The copy ends by itself after 60 seconds.
        std::vector<std::string> words{setpriv,          "--reuid=65534",  "--regid=65534",
                                       "--clear-groups", program.string(), "60"};
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        // posix_spawn returns an error number and may leave pid_ unspecified on failure, so it is
        // set back to -1.
        if (::posix_spawn(&pid_, setpriv.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~OtherUsersProcess()
    {
        // The check matters: kill(-1) would signal every process root may signal. waitpid then
        // reaps the child, so no zombie remains.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    OtherUsersProcess(const OtherUsersProcess&) = delete;
    OtherUsersProcess& operator=(const OtherUsersProcess&) = delete;

    bool started() const { return pid_ > 0; }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

// A process may end and be reaped between the scan opening its files and reading them.
TEST(Process, ProcessesThatEndDuringTheScanAreLeftOut)
{
    std::atomic<bool> stop{false};
    std::thread churn([&stop] {
        while (!stop) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::_exit(0);
            }
            if (child > 0) {
                ::waitpid(child, nullptr, 0);
            }
        }
    });
    std::string fault;
    // An exception that left the test while churn is still joinable would end the program, so
    // faults are kept as text and checked after the join.
    try {
        // Each scan reads every process's files, which the sanitizer builds make slow: bound the
        // scans by time as well as by count.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (int scan = 0; scan < 1000 && fault.empty() && std::chrono::steady_clock::now() < until; ++scan) {
            const auto processes = runningProcesses();
            if (!processes) {
                fault = processes.error();
            }
        }
    } catch (const std::exception& thrown) {
        fault = thrown.what();
    }
    stop = true;
    churn.join();
    EXPECT_EQ(fault, "");
}

TEST(Process, AnotherUsersProcessIsNotTheUsersOwn)
{
    const std::string name = "halvoran-another-users-" + std::to_string(::getpid());
    const OtherUsersProcess other(name);
    if (!other.started()) {
        GTEST_SKIP() << "only root can start a process as nobody here";
    }
    // It carries its name once setpriv has become it.
    std::optional<RunningProcess> seen;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !seen && std::chrono::steady_clock::now() < until;) {
        const auto processes = runningProcesses();
        ASSERT_TRUE(processes) << processes.error();
        for (const RunningProcess& process : processes.value()) {
            if (process.name == name) {
                // The entry is copied because the list it comes from is gone after this pass.
                seen = process;
            }
        }
        if (!seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(seen) << "nobody's process never showed";
    EXPECT_FALSE(seen->ownUser);
}
#endif

TEST(Library, ExportsAreFoundByName)
{
    const auto library = loadLibrary(kSystemLibrary);
    ASSERT_TRUE(library) << library.error();
    const auto length = reinterpret_cast<int (*)(const char*)>(findExport(library.value(), kLengthExport));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("Halvoran"), 8);
    EXPECT_EQ(findExport(library.value(), "NoSuchExport"), nullptr);
    EXPECT_TRUE(freeLibrary(library.value()));
}

TEST(Library, AFileThatIsNotThereGivesAReason)
{
    const auto library = loadLibrary("/nonexistent/libnothing.so");
    ASSERT_FALSE(library);
    EXPECT_NE(library.error().find("libnothing.so"), std::string::npos) << library.error();
    // glibc's dlsym takes a null handle as a search through the whole program, where strlen
    // exists; with this name such a search would fail the test.
    EXPECT_EQ(findExport(LibraryHandle{}, "strlen"), nullptr);
}

} // namespace
