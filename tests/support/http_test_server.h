#pragma once

// A small HTTP/1.1 server on the loopback address that serves canned answers by path (the
// query is not looked at), on Linux and on Windows alike. Each connection carries one answer
// and runs on a thread of its own until the answer is out or the server stops. Unless told
// otherwise, an answer announces its whole body's length, also where less of it is sent.

#include "portable_sockets.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

enum class Delivery {
    Whole,
    Cut,            // the head and the first half of the body, then the connection closes
    Reset,          // the same, then the connection is reset
    Stall,          // the head and the first half of the body, then nothing until the server stops
    Slow,           // the body in pieces with a pause before each
    SlowHead,       // the head one byte at a time with a pause before each, then the body
    EndlessTrailer, // a chunked body, then trailer lines without end until the server stops
    Nothing,        // no answer at all: the connection closes
};

// How the head says where the body ends.
enum class Framing {
    Length,  // Content-Length
    Chunked, // chunked transfer coding: the last chunk ends it
    Close,   // neither: the close of the connection ends it
};

struct CannedAnswer {
    CannedAnswer(int answerStatus = 200, std::string answerBody = {}, Delivery answerDelivery = Delivery::Whole)
        : status(answerStatus), body(std::move(answerBody)), delivery(answerDelivery)
    {
    }

    int status = 200;
    std::string body;
    std::vector<std::string> headers; // more header lines, such as "Location: /elsewhere"
    Delivery delivery = Delivery::Whole;
    Framing framing = Framing::Length;
    std::optional<std::size_t> announcedLength; // a Content-Length other than the body's own
    std::string version = "HTTP/1.1";           // the status line's first word, as sent
    std::size_t slowPiece = 1000;
    std::chrono::milliseconds slowPause{2}; // also between the bytes of a slow head
};

class HttpTestServer {
public:
    HttpTestServer() = default;
    ~HttpTestServer(); // stops
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Any path not served answers 404 with "Not found\r\n".
    void serve(const std::string& path, CannedAnswer answer);

    // Binds a free port of 127.0.0.1 and serves; false (with a reason) when it cannot.
    bool start(std::string* reason = nullptr);
    // Ends every answer in progress, stalled ones included, and closes the port.
    void stop();

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by the path.
    std::string url(std::string_view path) const;

    // The head (request line and header lines) of every request received, oldest first.
    std::vector<std::string> requests() const;

private:
    void acceptConnections();
    void answer(NativeSocket connection);
    bool pause(std::chrono::milliseconds length);
    void forget(NativeSocket connection, bool reset = false);

    NativeSocket listener_ = kNoSocket;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::string, CannedAnswer> answers_;
    std::vector<std::string> requests_;
    std::set<NativeSocket> open_;
    std::vector<std::thread> connections_;
};

// The value of the named header line in a request head (the name in any case), or nothing.
std::optional<std::string> headerValue(std::string_view head, std::string_view name);

} // namespace testsupport
