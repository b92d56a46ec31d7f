// The HTTP client over libcurl: a client is its agent text and time-outs, each URL a transfer.

#include "http_transfer.h"
#include "http_transport.h"

#include <memory>

namespace platform {

struct HttpClientState {
    std::string agent;
    HttpTimeouts timeouts;
};

std::shared_ptr<const HttpClientState> openHttpClientState(const std::string& agent, const HttpTimeouts& timeouts)
{
    if (!posix::initialiseCurl()) {
        return nullptr;
    }
    return std::make_shared<const HttpClientState>(HttpClientState{agent, timeouts});
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the Windows transfer keeps the client; this one copies what it needs
std::shared_ptr<HttpTransport> newHttpTransport(std::shared_ptr<const HttpClientState> client)
{
    return std::make_shared<posix::HttpTransfer>(client->agent, client->timeouts);
}

} // namespace platform
