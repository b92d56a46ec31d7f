#pragma once

// The reference update server: answers GET <prefix>/HalvoranCheck.cfm?z=&s=&b=&o= on the
// loopback address, in a thread of its own, until stopped; a server starts once. Tests and
// benchmarks run it in their own process; halvoran-updateserver wraps it.
//
// A request may carry one more query key, fault=NAME, to get that fault for itself alone; the
// program never sends it.

#include "answers.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace updateserver {

struct ServerOptions {
    std::string salt; // never logged
    AnswerSource answers;
    Fault fault = Fault::None; // for every answer
    std::string prefix;        // leading path of the address, e.g. "/halvoran"; may be empty
    std::uint16_t port = 0;    // 0: any free port
    // How the slow fault sends: pieces of this size with this pause before each.
    std::size_t slowPiece = 256;
    std::chrono::milliseconds slowPause{50};
    // The trickle fault sends one byte of the body after each pause of this length: never
    // silent long enough to stall a client, and never done.
    std::chrono::milliseconds trickleInterval{250};
    // Gets one line for every request served; called on the server's threads.
    std::function<void(const std::string&)> log;
};

class UpdateServer {
public:
    explicit UpdateServer(ServerOptions options);
    ~UpdateServer(); // stops
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // Binds 127.0.0.1 and serves; false (with a reason) when it cannot.
    bool start(std::string* reason = nullptr);
    // Ends every answer in progress, stalled ones included, and closes the port.
    void stop();

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" and the prefix.
    std::string address() const;
    // A request as the program forms it, with the right token, and `extraQuery` (such as
    // "&fault=cut") after it.
    std::string requestUrl(std::string_view serial, std::string_view extraQuery = {}) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The prefix as the server uses it: "" or "/a/b", without a trailing slash.
std::string normalisedPrefix(std::string_view prefix);

} // namespace updateserver
