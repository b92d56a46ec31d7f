#include "platform/details.h"

#include "platform/error.h"

#include <mutex>

namespace platform {
namespace {

std::mutex& sinkMutex()
{
    // Leaked: a backend thread may still have something to say while statics are destroyed.
    static auto* mutex = new std::mutex;
    return *mutex;
}

DetailSink& currentSink()
{
    static auto* sink = new DetailSink;
    return *sink;
}

const char* sourceName(ErrorSource source)
{
    switch (source) {
    case ErrorSource::Errno: return "errno";
    case ErrorSource::Curl: return "curl";
    case ErrorSource::Libusb: return "libusb";
    case ErrorSource::Windows: return "error";
    case ErrorSource::None: break;
    }
    return nullptr;
}

} // namespace

std::string describe(const Error& error)
{
    const char* source = sourceName(error.source);
    if (source == nullptr) {
        return error.description;
    }
    return error.description + " (" + source + " " + std::to_string(error.number) + ")";
}

void setDetailSink(DetailSink sink)
{
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(sink);
}

void reportDetail(const std::string& sentence)
{
    std::lock_guard lock(sinkMutex());
    if (currentSink()) {
        currentSink()(sentence);
    }
}

} // namespace platform
