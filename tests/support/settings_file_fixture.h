#pragma once

// Gives each test a settings file of its own in a fresh folder, and a default file that does
// not exist unless the test writes it, so that nothing installed on the machine leaks in.
// On Windows the settings are the registry, which the test processes share (see below).

#include "environment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline void writeFileText(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::string readFileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifdef _WIN32
#include <process.h>

namespace testsupport {
// What the store holds below "Software\Brelloway Ltd" of both roots, in the settings file's
// form, and the same replaced by the keys of such a text, or emptied.
std::string settingsKeysText();
void writeSettingsKeys(const std::string& text);
void clearSettingsKeys();
// A settings text as settingsKeysText would give it back.
std::string asStoredText(const std::string& text);
} // namespace testsupport

// The program's settings key is fixed, below HKEY_LOCAL_MACHINE: each test starts and ends with
// nothing below "Software\Brelloway Ltd" of either root, and the tests that use this run one
// at a time. The store's contents read and write in the settings file's REGEDIT4 form.
class SettingsFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        static int serial = 0;
        folder_ = std::filesystem::temp_directory_path() /
            ("halvoran-settings-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(folder_);
        testsupport::clearSettingsKeys();
    }

    void TearDown() override
    {
        testsupport::clearSettingsKeys();
        removeEachOnce(folder_);
    }

    // Not remove_all: under Wine a file still open with delete sharing (the run's log, which a
    // test may have opened here) stays listed until it closes, and remove_all deletes it again
    // and again, without end.
    static void removeEachOnce(const std::filesystem::path& folder)
    {
        std::error_code ignored;
        std::vector<std::filesystem::path> entries;
        for (std::filesystem::recursive_directory_iterator entry(folder, ignored), end; entry != end;
             entry.increment(ignored)) {
            entries.push_back(entry->path());
        }
        // Listed parents first: removed children first.
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            std::filesystem::remove(*entry, ignored);
        }
        std::filesystem::remove(folder, ignored);
    }

    static void writeText(const std::filesystem::path& file, const std::string& text) { writeFileText(file, text); }
    static std::string readText(const std::filesystem::path& file) { return readFileText(file); }

    void writeStore(const std::string& text) const { testsupport::writeSettingsKeys(text); }
    std::string storeText() const { return testsupport::settingsKeysText(); }
    // What storeText gives for a store that holds this text.
    static std::string asStored(const std::string& text) { return testsupport::asStoredText(text); }

    std::filesystem::path folder_;
};
#else
#include <sys/resource.h>

class SettingsFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvoran-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        storeFile_ = folder_ / "config" / "registry.reg";
        defaultFile_ = folder_ / "default.reg";
        ::setenv("HALVORAN_REGISTRY", storeFile_.c_str(), 1);
        ::setenv("HALVORAN_REGISTRY_DEFAULT", defaultFile_.c_str(), 1);
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    static void writeText(const std::filesystem::path& file, const std::string& text) { writeFileText(file, text); }
    static std::string readText(const std::filesystem::path& file) { return readFileText(file); }

    void writeStore(const std::string& text) const { writeText(storeFile_, text); }
    std::string storeText() const { return readText(storeFile_); }
    // What storeText gives for a store that holds this text.
    static std::string asStored(const std::string& text) { return text; }

    std::filesystem::path folder_;
    std::filesystem::path storeFile_;
    std::filesystem::path defaultFile_;
};

// While it lives, no file of this process may grow past a few bytes: writing the settings file
// fails even for root, whom permissions do not stop.
class FileSizeLimit {
public:
    FileSizeLimit()
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of ending us
        rlimit limit = saved_;
        limit.rlim_cur = 8;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};
#endif
