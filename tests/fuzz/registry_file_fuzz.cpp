// The settings file read, written and read again must hold the same keys, values and kept
// lines, and writing it again must give the same text: otherwise every save would drift.

#include "registry_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const platform::RegistryFile first = platform::parseRegistryFile(text);
    const std::string written = platform::formatRegistryFile(first);
    const platform::RegistryFile second = platform::parseRegistryFile(written);
    if (!(second == first) || platform::formatRegistryFile(second) != written) {
        std::abort();
    }
    return 0;
}
