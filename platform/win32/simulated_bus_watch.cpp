#include "folder_watch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform::simbus {
namespace {

// Windows has no inotify; the folder is looked at on a beat instead.
constexpr auto kPollInterval = std::chrono::milliseconds(200);

class BeatWatch final : public FolderWatch {
public:
    bool wait() override
    {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kPollInterval, [this] { return woken_; });
        return true;
    }

    void wake() override
    {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};

} // namespace

std::unique_ptr<FolderWatch> watchFolder(const std::string&, bool)
{
    return std::make_unique<BeatWatch>();
}

} // namespace platform::simbus
