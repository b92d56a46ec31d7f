#include "platform/notices.h"

#include "sentence_sink.h"

#include <cstdio>

namespace platform {
namespace {

void toStandardError(const std::string& sentence)
{
    std::fprintf(stderr, "%s\n", sentence.c_str());
    std::fflush(stderr);
}

SentenceSink& notices()
{
    // Leaked: a backend thread may still have something to say while statics are destroyed.
    static auto* sink = new SentenceSink(toStandardError);
    return *sink;
}

} // namespace

void setNoticeSink(NoticeSink sink)
{
    notices().set(std::move(sink));
}

void notice(const std::string& sentence)
{
    notices().say(sentence);
}

} // namespace platform
