#pragma once

// One replaceable place where sentences go, safe from any thread: notices and details each keep
// one, with their own default for a run that set no sink.

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace platform {

class SentenceSink {
public:
    using Sink = std::function<void(const std::string& sentence)>;

    // otherwise: where a sentence goes while no sink is set; null drops it.
    explicit SentenceSink(void (*otherwise)(const std::string& sentence) = nullptr) : otherwise_(otherwise) {}

    // An empty sink restores the default.
    void set(Sink sink)
    {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
    }

    void say(const std::string& sentence)
    {
        std::lock_guard lock(mutex_);
        if (sink_) {
            sink_(sentence);
        } else if (otherwise_ != nullptr) {
            otherwise_(sentence);
        }
    }

private:
    std::mutex mutex_;
    Sink sink_;
    void (*otherwise_)(const std::string& sentence);
};

} // namespace platform
