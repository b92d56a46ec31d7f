#pragma once

// An HTTP client in the manner of the system's Internet API: open a client, open a URL (the GET
// is sent and the answer's headers are in when it returns), read the body in pieces, close.
// Answers always come fresh from the server and are never stored. An HTTP error status is an
// answer like any other; only the transport fails. Proxy settings come from the environment;
// TLS certificates are always checked.
//
// One thread at a time may use a given handle; different handles may be used on different
// threads.

#include "platform/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

using HttpHandle = std::int32_t;
constexpr HttpHandle kNoHttpHandle = 0;

// A server that sends a byte now and then never stalls: the deadline and the least rate end
// such a transfer. The defaults suit an answer of a few MB.
struct HttpTimeouts {
    int connectSeconds = 30;   // resolving, connecting and the TLS handshake together
    int stallSeconds = 60;     // once connected, no byte of the answer for this long
    int deadlineSeconds = 600; // the whole transfer, from the request to the answer's end
    // Once connected, fewer bytes than this many a second (headers and body), over each span
    // of the stall time-out.
    int leastBytesPerSecond = 100;
};

// The defaults, each replaced by HALVORAN_HTTP_CONNECT_TIMEOUT / HALVORAN_HTTP_STALL_TIMEOUT /
// HALVORAN_HTTP_DEADLINE (whole seconds) / HALVORAN_HTTP_MIN_RATE (bytes a second) when that
// is set to a whole number above 0.
HttpTimeouts httpTimeoutsFromEnvironment();

// What the caller does while a call waits for the server (to keep its window alive, say):
// called on the calling thread, at least every kHttpWaitingIntervalMs of the wait. It must not
// use the handle the call works on.
using HttpWaiting = std::function<void()>;
constexpr int kHttpWaitingIntervalMs = 100;

// A client whose requests carry the agent text; kNoHttpHandle when none can be had. The
// first form takes its time-outs from the environment at this call.
HttpHandle openHttpClient(const std::string& agent);
HttpHandle openHttpClient(const std::string& agent, const HttpTimeouts& timeouts);

enum class HttpFailure {
    None,
    CannotConnect,   // the name did not resolve, or the server or proxy refused
    ConnectTimedOut, // no connection within the connect time-out
    Stalled,         // connected, then nothing within the stall time-out
    TooSlow,         // the answer crawled: below the least rate, or not in by the deadline
    Tls,             // handshake or certificate
    Cut,             // the connection ended before the answer did
    Downgrade,       // a redirect would have left https for plain http
    Other,
};

struct OpenedUrl {
    HttpHandle handle = kNoHttpHandle;
    HttpFailure failure = HttpFailure::None; // why there is no handle
    Error error;                             // the same, with the transport's number, for a log
    explicit operator bool() const { return handle != kNoHttpHandle; }
};

// Sends the GET (redirects followed, except from https to anything else) and returns once the
// answer's headers are in, or the answer has ended.
OpenedUrl openUrl(HttpHandle client, const std::string& url, const HttpWaiting& whileWaiting = {});

// Whether a redirect from `from` to `location` (the Location value, perhaps relative) would
// leave https: such a redirect is refused, as a failure of the open.
bool isHttpsDowngrade(std::string_view from, std::string_view location);

// An address as a trace or log line may name it: scheme, host, port and path, never the user
// and password, the query (it carries the request's token) or the fragment; bounded, and with
// control bytes and anything past ASCII shown as '?'.
std::string addressForDetail(std::string_view url);

// The status of the answer (after redirects) of an open URL.
std::optional<int> httpStatus(HttpHandle url);

// Takes what has arrived of the answer's body, up to the buffer's size; waits only while
// nothing has, and returns 0 once the body has ended. What arrived before a transport failure
// is delivered first; the read after it fails.
// Only a body whose end is known is whole: one of exactly its Content-Length, or a chunked
// body that reached its last chunk (or one that HTTP/2 or later ends). A body longer or shorter
// than its length, and one with neither a length nor chunks that the close of the connection
// ends, fail the read with the reason.
Result<std::uint32_t> readUrl(HttpHandle url, std::span<std::uint8_t> buffer, const HttpWaiting& whileWaiting = {});

// Closes a client or a URL. A URL stays usable after its client is closed.
bool closeHttpHandle(HttpHandle handle);

// Owns one handle and closes it when it goes.
class UniqueHttpHandle {
public:
    UniqueHttpHandle() = default;
    explicit UniqueHttpHandle(HttpHandle handle) : handle_(handle) {}
    ~UniqueHttpHandle() { reset(); }
    UniqueHttpHandle(UniqueHttpHandle&& other) noexcept : handle_(std::exchange(other.handle_, kNoHttpHandle)) {}
    UniqueHttpHandle& operator=(UniqueHttpHandle&& other) noexcept
    {
        if (this != &other) {
            reset(std::exchange(other.handle_, kNoHttpHandle));
        }
        return *this;
    }
    UniqueHttpHandle(const UniqueHttpHandle&) = delete;
    UniqueHttpHandle& operator=(const UniqueHttpHandle&) = delete;

    HttpHandle get() const { return handle_; }
    explicit operator bool() const { return handle_ != kNoHttpHandle; }
    void reset(HttpHandle handle = kNoHttpHandle)
    {
        if (handle_ != kNoHttpHandle) {
            closeHttpHandle(handle_);
        }
        handle_ = handle;
    }

private:
    HttpHandle handle_ = kNoHttpHandle;
};

} // namespace platform
