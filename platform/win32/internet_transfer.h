#pragma once

// One GET over WinINet, run on a thread of its own that reads a little ahead of its reader.
// WinINet is given the time-outs too, but Wine ignores them, and closing a handle there does
// not end a call blocked in it; so the reader keeps the time-outs itself, and a transfer it gives
// up on is left to its thread, which closes the handles once the blocked call has returned.

#include "platform/http.h"

#include "http_transport.h"
#include "wininet_entries.h"

#include <windows.h>
#include <wininet.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform::win32 {

struct InternetCloser {
    // A handle exists only once WinINet is loaded.
    void operator()(HINTERNET handle) const { winInet()->InternetCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// WinINet closes the URLs opened under a client along with it; a URL keeps its client.
struct InternetClient {
    InternetHandle internet;
    HttpTimeouts timeouts;
};

class InternetTransfer final : public HttpTransport {
public:
    explicit InternetTransfer(std::shared_ptr<const InternetClient> client);
    ~InternetTransfer() override; // lets the thread go
    InternetTransfer(const InternetTransfer&) = delete;
    InternetTransfer& operator=(const InternetTransfer&) = delete;

    // Sends the GET and waits for the final answer's headers; on failure fills in why.
    bool start(const std::string& url, OpenedUrl& opened, const HttpWaiting& whileWaiting) override;
    Result<std::uint32_t> read(std::span<std::uint8_t> buffer, const HttpWaiting& whileWaiting) override;
    std::optional<int> status() const override;

    struct State;

private:
    using Clock = std::chrono::steady_clock;

    // Under the state's lock: fails the transfer when one of its clocks has run out; otherwise
    // the latest moment the reader may wait until.
    std::optional<Clock::time_point> checkClocks(Clock::time_point now);

    std::shared_ptr<const InternetClient> client_;
    std::shared_ptr<State> state_;
    Clock::time_point started_;
};

} // namespace platform::win32
