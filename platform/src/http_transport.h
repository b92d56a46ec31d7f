#pragma once

// What each platform's HTTP gives the shared handle façade (http_handles.cpp): a client made
// from the agent text and time-outs, and transfers opened under it.

#include "platform/http.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform {

class HttpTransport {
public:
    virtual ~HttpTransport() = default;

    // Sends the GET and waits for the final answer's headers; on failure fills in why.
    virtual bool start(const std::string& url, OpenedUrl& opened, const HttpWaiting& whileWaiting) = 0;
    virtual Result<std::uint32_t> read(std::span<std::uint8_t> buffer, const HttpWaiting& whileWaiting) = 0;
    virtual std::optional<int> status() const = 0;
};

// Each platform's own; a client handle stands for one.
struct HttpClientState;

// Null when the platform's HTTP cannot be set up.
std::shared_ptr<const HttpClientState> openHttpClientState(const std::string& agent, const HttpTimeouts& timeouts);

std::shared_ptr<HttpTransport> newHttpTransport(std::shared_ptr<const HttpClientState> client);

} // namespace platform
