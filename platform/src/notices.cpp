#include "platform/notices.h"

#include <cstdio>
#include <mutex>

namespace platform {
namespace {

std::mutex& sinkMutex()
{
    // Leaked: a backend thread may still have something to say while statics are destroyed.
    static auto* mutex = new std::mutex;
    return *mutex;
}

NoticeSink& currentSink()
{
    static auto* sink = new NoticeSink;
    return *sink;
}

} // namespace

void setNoticeSink(NoticeSink sink)
{
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(sink);
}

void notice(const std::string& sentence)
{
    std::lock_guard lock(sinkMutex());
    if (currentSink()) {
        currentSink()(sentence);
    } else {
        std::fprintf(stderr, "%s\n", sentence.c_str());
        std::fflush(stderr);
    }
}

} // namespace platform
