#pragma once

// One GET over libcurl's multi interface, pulled by its reader: the transfer only moves while
// someone waits for headers or bytes, and pauses once a little more than one receive buffer is
// waiting to be read.

#include "platform/http.h"

#include "http_transport.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::posix {

class HttpTransfer final : public HttpTransport {
public:
    HttpTransfer(std::string agent, HttpTimeouts timeouts);
    ~HttpTransfer() override;
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Sends the GET and waits for the final answer's headers; on failure fills in why.
    bool start(const std::string& url, OpenedUrl& failure, const HttpWaiting& whileWaiting) override;
    Result<std::uint32_t> read(std::span<std::uint8_t> buffer, const HttpWaiting& whileWaiting) override;
    std::optional<int> status() const override;

    // A name lookup may still run on a thread of the library, which leaves one it has not
    // finished to go on alone after the transfer is gone.
    bool mayLeaveWork() const;

private:
    using Clock = std::chrono::steady_clock;

    struct EasyDeleter {
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };
    struct MultiDeleter {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };
    struct ListDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static int onConnected(void* self, char*, char*, int, int);
    static int onLookupStarts(void*, void*, void* self);

    bool configure(const std::string& url);
    // Moves the transfer on once and, when that brought nothing and it may, waits a little for
    // the socket.
    void step(bool mayWait);
    // Fails the transfer when one of its clocks has run out; otherwise how long a wait may be.
    std::chrono::milliseconds checkClocks();
    void restartRateSpan();
    void finish(CURLcode code);
    // The first failure stays: it is the cause, what follows is its consequence.
    void fail(HttpFailure failure, std::string reason);
    void fail(HttpFailure failure, Error error);
    std::size_t take(std::span<std::uint8_t> buffer);
    void headerField(std::string_view line);
    // Why the body of the answer whose head just ended has no end the client can tell, if so.
    std::optional<std::string> unknownEnd() const;
    // The length the body must have, where the head gives one that counts.
    std::optional<std::uint64_t> bodyLength() const;

    // Declared in the order that lets them go in reverse: the easy handle leaves the multi
    // handle before either is cleaned up, and the header list outlives both.
    std::unique_ptr<curl_slist, ListDeleter> requestHeaders_;
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::unique_ptr<CURL, EasyDeleter> easy_;
    bool added_ = false;
    // The library's lookup time when the last name lookup began; it moves on when one ends.
    // Unset while none began; negative when it could not be read.
    std::optional<curl_off_t> lookupBeganAt_;
    // How the transfer ended, once it has.
    std::optional<CURLcode> result_;

    std::string agent_;
    HttpTimeouts timeouts_;
    char errorText_[CURL_ERROR_SIZE] = {};

    std::string pending_; // received, not yet read
    std::size_t taken_ = 0;
    bool connected_ = false;
    bool headersIn_ = false;
    int blockStatus_ = 0;        // status of the header block being received
    bool redirectAhead_ = false; // that block leads to another request
    bool moved_ = false;         // the last pass received something
    bool paused_ = false;        // received bytes wait in the library for the reader
    std::string refusal_;        // why a redirect was not followed

    // Where the body of the answer being received ends, as its head says. The library is told
    // to ignore the length, so that a body is read to the close and a longer one shows.
    bool inHead_ = false;
    bool sawHttps_ = false; // an answer came over https: none may come over http after it
    bool transferCoded_ = false;
    bool chunked_ = false; // the last transfer coding is chunked
    std::optional<std::uint64_t> announcedLength_;
    bool lengthUnclear_ = false; // a length that is no number, or two that differ
    std::uint64_t bodyReceived_ = 0;
    std::uint64_t headerBytes_ = 0; // of every head and trailer of the transfer
    Clock::time_point started_;
    Clock::time_point lastActivity_;
    // Bytes of headers and body received since the current span of the least rate began.
    Clock::time_point rateSpanStart_;
    std::uint64_t rateSpanBytes_ = 0;

    bool finished_ = false;
    HttpFailure failure_ = HttpFailure::None;
    Error error_;
};

} // namespace platform::posix
