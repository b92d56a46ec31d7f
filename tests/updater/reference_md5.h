/*
 * Gives tests the MD5 digests of byte strings as 32 upper-case hex characters each, to hold
 * against the program's own. ReferenceDigests has one body per platform under the same contract:
 * digest i belongs to input i, and a failure throws std::runtime_error. The body that runs md5sum
 * hands over its inputs through a ScratchFolder, which has to outlive the command reading them.
 */
#pragma once

// Digests from an implementation that is not ours: the system's md5sum, run once over a whole
// batch of inputs, each written to a file of its own in a scratch folder; on Windows the
// system's CryptoAPI.

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace testsupport {

// A folder of its own under the temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // The process id keeps apart test programs running at once, and the counter keeps apart
        // the folders one process makes.
        static int serial = 0;
        path_ = std::filesystem::temp_directory_path() /
            ("halvoran-md5-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        // The error_code overload reports a failed removal instead of throwing, since an exception
        // leaving a destructor ends the program.
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string path(const std::string& name) const { return (path_ / name).string(); }

    std::string write(const std::string& name, const std::string& bytes) const
    {
        std::string file = path(name);
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the caller passes the name on.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

private:
    std::filesystem::path path_;
};

// Upper-case digests of the inputs, in their order.
#ifdef _WIN32
inline std::vector<std::string> ReferenceDigests(const std::vector<std::string>& inputs)
{
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        throw std::runtime_error("no cryptographic provider");
    }
    std::vector<std::string> digests;
    for (const std::string& input : inputs) {
        HCRYPTHASH hash = 0;
        BYTE digest[16] = {};
        DWORD size = sizeof digest;
        const bool done = CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) &&
            CryptHashData(hash, reinterpret_cast<const BYTE*>(input.data()), static_cast<DWORD>(input.size()), 0) &&
            CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0);
        // hash stays 0 when CryptCreateHash fails, and then there is nothing to destroy.
        if (hash != 0) {
            CryptDestroyHash(hash);
        }
        if (!done || size != sizeof digest) {
            CryptReleaseContext(provider, 0);
            throw std::runtime_error("the CryptoAPI gave no MD5 digest");
        }
        std::string hex;
        for (const BYTE byte : digest) {
            hex += "0123456789ABCDEF"[byte >> 4];
            hex += "0123456789ABCDEF"[byte & 15];
        }
        digests.push_back(hex);
    }
    CryptReleaseContext(provider, 0);
    return digests;
}
#else
inline std::vector<std::string> ReferenceDigests(const std::vector<std::string>& inputs)
{
    // Declared before the pipe and so destroyed after it: pclose waits for md5sum to end, and only
    // then do its input files go.
    const ScratchFolder folder;
    std::string command = "md5sum";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        command += " '" + folder.write("input" + std::to_string(i), inputs[i]) + "'";
    }
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        throw std::runtime_error("md5sum did not start");
    }
    std::vector<std::string> digests;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        // A line of md5sum output starts with the 32 hex digits; the file name after them is
        // dropped.
        std::string digest(line, 32);
        for (char& c : digest) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        digests.push_back(digest);
    }
    // Digests are matched to inputs by position alone, so one unreadable file would shift the
    // later ones if the count were not checked.
    if (digests.size() != inputs.size()) {
        throw std::runtime_error("md5sum gave " + std::to_string(digests.size()) + " digests for " +
                                 std::to_string(inputs.size()) + " inputs");
    }
    return digests;
}
#endif

inline std::string ReferenceDigest(const std::string& input)
{
    return ReferenceDigests({input}).front();
}

} // namespace testsupport
