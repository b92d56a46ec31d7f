#include "library_search.h"

#include "build_settings.h"

#include <filesystem>

namespace updater::tethra {

#ifdef _WIN32
const char* const kLibraryFile = "tethra.dll";
#else
const char* const kLibraryFile = "libtethra.so";
#endif

platform::Result<platform::LibraryHandle> LoadLibraryFrom(const std::string& folder, const std::string& fileName)
{
#ifdef _WIN32
    // Only the copy installed beside the program: the system's search order would go on to
    // the current folder and the PATH, where anyone may have put a file of that name.
    return folder.empty() ? platform::Result<platform::LibraryHandle>::failure("no program folder")
                          : platform::loadLibrary(folder + "\\" + fileName);
#else
    // The installation's library folder is named outright rather than left to the platform
    // library's run path: a sanitizer's dlopen hook makes itself the caller whose run path
    // is searched.
    const std::string places[] = {
        folder + "/" + fileName,
        (std::filesystem::path(folder) / build::kLibraryFolderFromProgram / fileName).lexically_normal().string(),
        fileName};
    // Support learns every place looked in, not only the last.
    std::string reasons;
    for (const std::string& place : places) {
        auto loaded = platform::loadLibrary(place);
        if (loaded) {
            return loaded;
        }
        reasons += (reasons.empty() ? "" : "; ") + platform::describe(loaded.why());
    }
    return platform::Result<platform::LibraryHandle>::failure(reasons);
#endif
}

} // namespace updater::tethra
