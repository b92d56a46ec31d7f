/*
 * Turns errors into sentences and passes sentences to one sink shared by the whole process,
 * created on first use.
 */
#include "platform/details.h"

#include "platform/error.h"
#include "sentence_sink.h"

namespace platform {
namespace {

SentenceSink& details()
{
    // Leaked: a backend thread may still have something to say while statics are destroyed.
    static auto* sink = new SentenceSink;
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
    // A description "open failed" with Errno and number 2 becomes "open failed (errno 2)". With
    // ErrorSource::None there is no source name, so the number is dropped and the description
    // stands alone.
    const char* source = sourceName(error.source);
    if (source == nullptr) {
        return error.description;
    }
    return error.description + " (" + source + " " + std::to_string(error.number) + ")";
}

void setDetailSink(DetailSink sink)
{
    details().set(std::move(sink));
}

void reportDetail(const std::string& sentence)
{
    details().say(sentence);
}

} // namespace platform
