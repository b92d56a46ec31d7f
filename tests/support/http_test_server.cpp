/*
 * Serves canned answers over real loopback sockets, with scripted ways of going wrong. An acceptor
 * thread gives each connection a handler thread, which reads the request head, logs it, looks up
 * the answer by path, builds the response head and sends the body as the answer's delivery asks.
 * The mutex guards the answers, the request log, the open sockets and the stop flag. Handlers wait
 * only through pause(), which stop() cuts short, and give up their socket through forget(). stop()
 * raises the flag, shuts the open sockets down, wakes the acceptor and then joins the threads.
 */
#include "http_test_server.h"

#include "loopback_ports.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace testsupport {
namespace {

// A request head larger than this is not one the clients under test send.
constexpr std::size_t kLongestHead = 64 * 1024;

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// False once the peer has gone or stop() has shut the connection down; callers use it to end their
// loops.
bool sendAll(NativeSocket connection, std::string_view bytes)
{
    while (!bytes.empty()) {
        // At most 64 KiB a call, which fits the length either system takes.
        const auto piece = static_cast<SendLength>(std::min<std::size_t>(bytes.size(), 64 * 1024));
        const auto sent = ::send(connection, bytes.data(), piece, kSendFlags);
        if (sent <= 0) {
            return false;
        }
        // send() may take fewer bytes than offered, so the loop goes on from what was really
        // taken.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The head of the request, or nothing when what came is not an HTTP request.
std::optional<std::string> receiveHead(NativeSocket connection)
{
    std::string received;
    char piece[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
        const auto count = ::recv(connection, piece, sizeof piece, 0);
        // Zero means that the peer closed before its head was complete, a negative count that the
        // receive failed.
        if (count <= 0 || received.size() + static_cast<std::size_t>(count) > kLongestHead) {
            return std::nullopt;
        }
        received.append(piece, static_cast<std::size_t>(count));
        // A TLS handshake, say, never ends its head: drop it at once.
        if (!std::isupper(static_cast<unsigned char>(received.front()))) {
            return std::nullopt;
        }
    }
    // The last header line is returned without its line end, and bytes received after the blank
    // line are dropped.
    return received.substr(0, received.find("\r\n\r\n"));
}

// "GET /a/b?x=1 HTTP/1.1" has its first space at 3 and the '?' at 8, which gives the four
// characters "/a/b". A head without a space gives an empty path.
std::string pathOf(const std::string& head)
{
    const auto start = head.find(' ');
    if (start == std::string::npos) {
        return {};
    }
    const auto end = head.find_first_of(" ?", start + 1);
    return head.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// The body, or part of it, as it goes on the wire; `last` ends a chunked body.
std::string onTheWire(Framing framing, std::string_view part, bool last)
{
    if (framing != Framing::Chunked) {
        return std::string(part);
    }
    constexpr std::size_t kChunk = 1000;
    std::string wire;
    // A part of 2500 bytes becomes chunks of 3e8, 3e8 and 1f4 bytes, sizes in hex. An empty part
    // must write no chunk here, because a chunk of size zero would end the body.
    for (std::size_t at = 0; at < part.size(); at += kChunk) {
        const std::string_view chunk = part.substr(at, kChunk);
        char size[16];
        const auto end = std::to_chars(size, size + sizeof size, chunk.size(), 16).ptr;
        wire.append(size, end);
        wire += "\r\n";
        wire += chunk;
        wire += "\r\n";
    }
    if (last) {
        wire += "0\r\n\r\n";
    }
    return wire;
}

bool sameCaseless(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

HttpTestServer::~HttpTestServer()
{
    // Destroying a std::thread that is still joinable would terminate the test program.
    stop();
}

void HttpTestServer::serve(const std::string& path, CannedAnswer answer)
{
    std::lock_guard lock(mutex_);
    // Can be called while the server runs; a later answer for the same path replaces the earlier
    // one.
    answers_[path] = std::move(answer);
}

bool HttpTestServer::start(std::string* reason)
{
    const auto fail = [&](const char* why) {
        if (reason != nullptr) {
            *reason = why;
        }
        if (listener_ != kNoSocket) {
            closeSocket(listener_);
            listener_ = kNoSocket;
        }
        return false;
    };
    // Already running: the port stays as it is, and the call counts as a success.
    if (acceptor_.joinable()) {
        return true;
    }
    listener_ = openTcpSocket();
    if (listener_ == kNoSocket) {
        return fail("no socket");
    }
    sockaddr_in address = LoopbackAddress();
    SocketLength length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail("cannot listen on the loopback address");
    }
    // getsockname() has put the port really bound into the address, in network byte order. It is
    // stored before the acceptor starts.
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptConnections(); });
    return true;
}

void HttpTestServer::stop()
{
    if (!acceptor_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Flag and shutdowns share one lock with acceptConnections(): a new connection is either
        // in open_ by now and shut down here, or its acceptor sees the flag and closes it.
        stopping_ = true;
        for (const NativeSocket connection : open_) {
            ::shutdown(connection, kShutBoth);
        }
    }
    stopped_.notify_all();
    // A connection of our own wakes the acceptor, which then sees that the server stops.
    const NativeSocket waker = openTcpSocket();
    sockaddr_in address = LoopbackAddress(port_);
    ::connect(waker, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The acceptor goes first: it still uses the listener, and it alone adds to connections_,
    // which can be walked without the lock once it has ended.
    acceptor_.join();
    closeSocket(waker);
    closeSocket(listener_);
    listener_ = kNoSocket;
    // Joined with the mutex free, since each handler needs it in forget() before it can end.
    for (auto& connection : connections_) {
        connection.join();
    }
    connections_.clear();
}

std::string HttpTestServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> HttpTestServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpTestServer::acceptConnections()
{
    for (;;) {
        const NativeSocket connection = ::accept(listener_, nullptr, nullptr);
        std::lock_guard lock(mutex_);
        if (stopping_) {
            if (connection != kNoSocket) {
                closeSocket(connection);
            }
            return;
        }
        // A failed accept does not end the server; only the stop flag does.
        if (connection == kNoSocket) {
            continue;
        }
        open_.insert(connection);
        // A finished handler's thread object stays in the list until stop() joins it.
        connections_.emplace_back([this, connection] { answer(connection); });
    }
}

void HttpTestServer::answer(NativeSocket connection)
{
    const auto head = receiveHead(connection);
    // A connection without a usable head is closed unanswered and does not appear in requests().
    if (!head) {
        forget(connection);
        return;
    }
    CannedAnswer answer(404, "Not found\r\n");
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(*head);
        if (const auto found = answers_.find(pathOf(*head)); found != answers_.end()) {
            // Copied, so the answer can be sent without the lock while serve() changes the map.
            answer = found->second;
        }
    }

    std::string response =
        answer.version + " " + std::to_string(answer.status) + " " + reasonPhrase(answer.status) + "\r\n";
    response += "Content-Type: text/plain\r\n";
    if (answer.framing == Framing::Chunked) {
        response += "Transfer-Encoding: chunked\r\n";
    }
    // An announced length adds this line under any framing. Without one, a 10-byte body that is
    // cut still announces 10 while 5 bytes go out.
    if (answer.framing == Framing::Length || answer.announcedLength) {
        response += "Content-Length: " + std::to_string(answer.announcedLength.value_or(answer.body.size())) + "\r\n";
    }
    response += "Connection: close\r\n";
    for (const auto& line : answer.headers) {
        response += line + "\r\n";
    }
    response += "\r\n";
    const std::string_view body(answer.body);
    // Rounded down: 3 bytes of a 7-byte body. In chunked framing the closing chunk is left out, so
    // the client can tell that the body is incomplete.
    const std::string half = onTheWire(answer.framing, body.substr(0, body.size() / 2), false);
    switch (answer.delivery) {
    case Delivery::Nothing: break;
    case Delivery::Whole: sendAll(connection, response.append(onTheWire(answer.framing, body, true))); break;
    case Delivery::Cut: sendAll(connection, response.append(half)); break;
    case Delivery::Reset:
        sendAll(connection, response.append(half));
        // This closes the socket, so the case returns instead of reaching the forget() at the end,
        // which would close the same number twice.
        forget(connection, true);
        return;
    case Delivery::Stall:
        if (sendAll(connection, response.append(half))) {
            // Far longer than a test runs; in practice stop() ends it.
            pause(std::chrono::hours(24));
        }
        break;
    case Delivery::SlowHead: {
        std::size_t at = 0;
        while (at < response.size() && pause(answer.slowPause) &&
               sendAll(connection, std::string_view(response).substr(at, 1))) {
            ++at;
        }
        // Falls short when the server stopped or a send failed, and then no body follows.
        if (at == response.size()) {
            sendAll(connection, onTheWire(answer.framing, body, true));
        }
        break;
    }
    case Delivery::EndlessTrailer: {
        // Chunked whatever the answer's framing says, so the answer should be set to Chunked for
        // its head to match. The zero chunk lacks its blank line, which keeps the client reading
        // trailer lines.
        std::string wire = onTheWire(Framing::Chunked, body, false) + "0\r\n";
        std::string trailer;
        for (int line = 0; line < 1000; ++line) {
            trailer += "X-Trailer: " + std::to_string(line) + "\r\n";
        }
        // A pause of zero length only asks whether the server is stopping.
        for (bool sent = sendAll(connection, response.append(wire)); sent && pause(std::chrono::milliseconds(0));) {
            sent = sendAll(connection, trailer);
        }
        break;
    }
    case Delivery::Slow:
        if (sendAll(connection, response)) {
            // A piece of zero would never move the loop forward. With 1000, a 2500-byte body goes
            // out as 1000, 1000 and 500.
            const std::size_t piece = std::max<std::size_t>(answer.slowPiece, 1);
            bool sent = true;
            for (std::size_t at = 0; sent && at < body.size() && pause(answer.slowPause); at += piece) {
                sent = sendAll(connection, onTheWire(answer.framing, body.substr(at, piece), false));
            }
            if (sent && answer.framing == Framing::Chunked) {
                sendAll(connection, onTheWire(answer.framing, {}, true));
            }
        }
        break;
    }
    forget(connection);
}

bool HttpTestServer::pause(std::chrono::milliseconds length)
{
    std::unique_lock lock(mutex_);
    // True when the full time has passed, false as soon as the server stops. The predicate also
    // covers a stop that came before the wait, and spurious wake-ups.
    return !stopped_.wait_for(lock, length, [this] { return stopping_; });
}

void HttpTestServer::forget(NativeSocket connection, bool reset)
{
    {
        // Out of the set first, so that stop() never shuts down a socket number used again.
        std::lock_guard lock(mutex_);
        open_.erase(connection);
    }
    if (reset) {
        // Closed at once with nothing left to linger: the peer gets a reset.
        const linger abort{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    } else {
        // The request was read whole, so this ends the answer with a FIN, not a reset.
        ::shutdown(connection, kShutBoth);
    }
    closeSocket(connection);
}

std::optional<std::string> headerValue(std::string_view head, std::string_view name)
{
    // Starting at the first line end skips the request line. In "GET / HTTP/1.1\r\nHost: a", the
    // name "host" gives "a"; of repeated lines the first wins.
    std::size_t start = head.find("\r\n");
    while (start != std::string_view::npos) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && sameCaseless(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            // Only leading spaces go; trailing ones stay in the value.
            while (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            return std::string(value);
        }
        start = end;
    }
    return std::nullopt;
}

} // namespace testsupport
