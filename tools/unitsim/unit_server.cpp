/*
 * Puts a SimulatedUnit behind a loopback TCP port. plug() opens a Session and starts its acceptor
 * thread, which gives each connection it takes a thread of its own; that thread reads a frame,
 * hands the payload to the unit and sends the reply back. One mutex guards the session, its
 * connections and the leftovers, and threads that may still need it are joined outside it.
 * unplug() ends the session from whichever thread calls it. A connection thread that sets it off
 * sends its answer first and is joined later, by the next plug(), UnitServer::unplug() or the
 * destructor.
 */
#include "unit_server.h"

#include "atomic_file.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace unitsim {
namespace {

// Longer frames come from no host of this bus: the connection is dropped.
constexpr std::uint32_t kMaxFrameLength = 1 << 20;

// Sole owner of a descriptor, -1 meaning none. Copying is deleted because a second close() could
// hit a descriptor the system has since given to another socket.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }
    // Wakes a thread blocked on the socket; the descriptor stays valid until destruction.
    void shutdown() const { ::shutdown(fd_, SHUT_RDWR); }

private:
    int fd_;
};

// Fills the whole buffer or returns false. A recv() of 0 means the peer closed, so an end in the
// middle of a frame counts as failure. Size 0 succeeds without touching the socket, which is how a
// frame with no payload gets through.
bool receiveAll(int fd, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL
        // turns a closed peer into an error return; without it SIGPIPE could end the process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One byte at a time, each after a pause; a connection that ends meanwhile (the host gave up,
// or the unit is unplugged) ends the answer at once.
bool trickle(int fd, const std::vector<std::uint8_t>& bytes, std::uint32_t intervalMs)
{
    for (const std::uint8_t byte : bytes) {
        pollfd ended{fd, POLLIN, 0};
        // The poll timeout is the pause. It is capped because a value above INT32_MAX would turn
        // negative as an int, and poll() waits without limit on a negative timeout.
        const int n = ::poll(&ended, 1, static_cast<int>(std::min<std::uint32_t>(intervalMs, INT32_MAX)));
        // Only a timeout (0) or an interrupted wait leads on to the next byte. Anything readable
        // ends the answer, so a host has to wait for the full answer before it sends its next
        // frame.
        if (n != 0 && !(n < 0 && errno == EINTR)) {
            return false;
        }
        if (!sendAll(fd, {byte})) {
            return false;
        }
    }
    return true;
}

// Five bytes: status (0 for ok, 1 for failed), then the count, least significant byte first. A
// good reply with count 300 (0x012C) becomes 00 2C 01 00 00.
std::vector<std::uint8_t> answerHeader(bool ok, std::uint32_t count)
{
    return {static_cast<std::uint8_t>(ok ? 0 : 1), static_cast<std::uint8_t>(count),
            static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count >> 16),
            static_cast<std::uint8_t>(count >> 24)};
}

struct Connection {
    explicit Connection(int fd) : socket(fd) {}
    Socket socket;
    std::thread thread;
    // Set by the connection's own thread and read by the acceptor, hence atomic.
    std::atomic<bool> finished{false};
};

// One time on the bus: the listening socket, its acceptor and the connections it took.
struct Session {
    explicit Session(int listenerFd) : listener(listenerFd) {}
    Socket listener;
    std::uint16_t port = 0;
    std::thread acceptor;
    std::list<std::unique_ptr<Connection>> connections;
};

// Set on the server's connection threads: a unit that unplugs itself while answering there
// still delivers that answer, and the thread unplugs the server once it is sent.
thread_local const void* tServing = nullptr;
thread_local bool tUnplugAfterAnswer = false;

} // namespace

// The name becomes part of a path in the bus folder, so no separator is allowed. The lambda takes
// unsigned char because std::isalnum is undefined for negative values, which a plain char above
// 0x7F can have.
bool isValidUnitName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-';
    });
}

struct UnitServer::State {
    std::shared_ptr<SimulatedUnit> unit;
    ServerOptions options;

    // Guards session, the connections in it, leftovers and unplugsInFlight. unit and options are
    // set in the UnitServer constructor and only read afterwards, so they are used without it.
    mutable std::mutex mutex;
    std::unique_ptr<Session> session; // null while unplugged
    // Connections whose own thread unplugged the server: it cannot join itself.
    std::vector<std::unique_ptr<Connection>> leftovers;
    // Counts unplug() calls that have taken a session but not yet finished joining its threads;
    // the destructor waits for 0.
    int unplugsInFlight = 0;
    std::condition_variable unplugsDone;

    std::string announcementPath() const { return options.busFolder + "/" + options.name + ".unit"; }

    bool plug(std::string* reason);
    void unplug();
    void joinLeftovers();
    void waitForUnplugs();

private:
    void accept(Session& mine);
    void serve(Connection& connection);
    bool answer(int fd, std::uint8_t kind, const std::vector<std::uint8_t>& payload);
};

// Returns true without doing anything when already plugged, so the unit's fault counts then run
// on. Every failure return comes before the acceptor starts, and dropping the fresh session closes
// its listener.
bool UnitServer::State::plug(std::string* reason)
{
    auto fail = [reason](const std::string& why) {
        if (reason) {
            *reason = why;
        }
        return false;
    };
    // Before the lock is taken, because joinLeftovers() locks the same non-recursive mutex.
    joinLeftovers();
    std::lock_guard lock(mutex);
    if (session) {
        return true;
    }
    if (!isValidUnitName(options.name)) {
        return fail("invalid unit name \"" + options.name + "\": use letters, digits, '.', '_' and '-'");
    }
    if (!makePrivateFolder(options.busFolder, reason)) {
        return false;
    }
    auto fresh = std::make_unique<Session>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so the system picks a free one at bind() and getsockname() reads it back.
    // The port can therefore differ from one plug() to the next.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fresh->listener.get() < 0 ||
        ::bind(fresh->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fresh->listener.get(), 16) != 0 ||
        ::getsockname(fresh->listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return fail("cannot listen on the loopback address");
    }
    fresh->port = ntohs(address.sin_port);
    // Announced only once the socket listens, so a host that reads the file can connect at once;
    // the backlog holds it until the acceptor runs.
    const std::string line = std::to_string(fresh->port) + "\n";
    if (!writeFileAtomically(announcementPath(),
                             std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()), reason)) {
        return false;
    }
    unit->plugIn();
    // The acceptor starts before session is set, but it needs the mutex held here before it
    // compares session with its own, so it cannot see the old value.
    fresh->acceptor = std::thread([this, mine = fresh.get()] { accept(*mine); });
    session = std::move(fresh);
    return true;
}

void UnitServer::State::unplug()
{
    std::unique_ptr<Session> ending;
    {
        std::lock_guard lock(mutex);
        if (!session) {
            return;
        }
        // Taking the session out under the lock makes one caller responsible for ending it; a
        // second unplug() finds null and returns.
        ending = std::move(session);
        ++unplugsInFlight;
        // Under the lock, so that a plug() that follows writes its file after this removal.
        ::unlink(announcementPath().c_str());
        ending->listener.shutdown();
        for (const auto& connection : ending->connections) {
            connection->socket.shutdown();
        }
    }
    // Joined without the lock, since the acceptor may be waiting for it. Once it has ended,
    // nothing adds to the connections, so the list can be walked unlocked.
    ending->acceptor.join();
    for (auto& connection : ending->connections) {
        // A thread cannot join itself. Its connection moves to leftovers, and as only the pointer
        // moves, the reference serve() holds stays valid.
        if (connection->thread.get_id() == std::this_thread::get_id()) {
            std::lock_guard lock(mutex);
            leftovers.push_back(std::move(connection));
        } else {
            connection->thread.join();
        }
    }
    std::lock_guard lock(mutex);
    --unplugsInFlight;
    // Notified while the lock is held, so that a waiting destructor cannot go on to destroy the
    // condition variable during this call.
    unplugsDone.notify_all();
}

void UnitServer::State::joinLeftovers()
{
    // Collected under the lock but joined after it is released: a leftover thread may still need
    // the mutex for the last steps of its unplug().
    std::vector<std::unique_ptr<Connection>> joinable;
    {
        std::lock_guard lock(mutex);
        for (auto it = leftovers.begin(); it != leftovers.end();) {
            if ((*it)->thread.get_id() != std::this_thread::get_id()) {
                joinable.push_back(std::move(*it));
                it = leftovers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : joinable) {
        connection->thread.join();
    }
}

void UnitServer::State::waitForUnplugs()
{
    std::unique_lock lock(mutex);
    unplugsDone.wait(lock, [this] { return unplugsInFlight == 0; });
}

void UnitServer::State::accept(Session& mine)
{
    for (;;) {
        const int fd = ::accept4(mine.listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        // An interrupted call, or a client that gave up before it was accepted, says nothing about
        // the listener, so accepting goes on.
        if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) {
            continue;
        }
        if (fd < 0) {
            return; // the listener was shut down
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard lock(mutex);
        // unplug() may have taken the session between accept4() and the lock. A connection added
        // now would miss the shutdown there, and joining its thread could block for as long as the
        // host stays connected.
        if (session.get() != &mine) {
            ::close(fd);
            return;
        }
        // Hosts come and go: threads of connections they closed are collected here.
        for (auto it = mine.connections.begin(); it != mine.connections.end();) {
            if ((*it)->finished) {
                (*it)->thread.join();
                it = mine.connections.erase(it);
            } else {
                ++it;
            }
        }
        auto connection = std::make_unique<Connection>(fd);
        connection->thread = std::thread([this, raw = connection.get()] { serve(*raw); });
        mine.connections.push_back(std::move(connection));
    }
}

// Reads frames until the host leaves, a frame is refused or the unit is unplugged. A frame is a
// kind byte, 'C' or 'W', a four-byte length with the least significant byte first, and the
// payload; 43 52 00 00 00 announces a control record of 82 bytes.
void UnitServer::State::serve(Connection& connection)
{
    tServing = this;
    const int fd = connection.socket.get();
    for (;;) {
        std::uint8_t header[5];
        if (!receiveAll(fd, header, sizeof header)) {
            break;
        }
        const std::uint32_t length = std::uint32_t{header[1]} | std::uint32_t{header[2]} << 8 |
            std::uint32_t{header[3]} << 16 | std::uint32_t{header[4]} << 24;
        // Checked before the payload is allocated, so the length a host sends cannot ask for more
        // than kMaxFrameLength bytes.
        if ((header[0] != 'C' && header[0] != 'W') || length > kMaxFrameLength) {
            break;
        }
        std::vector<std::uint8_t> payload(length);
        if (!receiveAll(fd, payload.data(), payload.size())) {
            break;
        }
        const bool sent = answer(fd, header[0], payload);
        // Looked at before sent, because the unit has to leave the bus even when its answer could
        // not be delivered.
        if (tUnplugAfterAnswer) {
            tUnplugAfterAnswer = false;
            unplug();
            break;
        }
        if (!sent) {
            break;
        }
    }
    tServing = nullptr;
    // The host learns at once; the descriptor is closed when the thread is collected.
    connection.socket.shutdown();
    // Comes last: the acceptor joins a finished thread while holding the mutex, so this thread
    // must not need the mutex any more.
    connection.finished = true;
}

// A refusal by the unit is still an answer, with status 1; false means only that sending failed.
// After a control request the count is the size of the data that follows, after a write it is the
// number of bytes taken and nothing follows.
bool UnitServer::State::answer(int fd, std::uint8_t kind, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> bytes;
    if (kind == 'C') {
        // The unit judges the record, a wrong length included.
        const ControlReply reply = unit->control(payload);
        bytes = answerHeader(reply.ok, static_cast<std::uint32_t>(reply.data.size()));
        bytes.insert(bytes.end(), reply.data.begin(), reply.data.end());
    } else {
        const WriteReply reply = unit->write(payload);
        bytes = answerHeader(reply.ok, reply.taken);
    }
    return options.trickleIntervalMs > 0 ? trickle(fd, bytes, options.trickleIntervalMs) : sendAll(fd, bytes);
}

UnitServer::UnitServer(std::shared_ptr<SimulatedUnit> unit, ServerOptions options)
    : unit_(std::move(unit)), state_(std::make_unique<State>())
{
    state_->unit = unit_;
    state_->options = std::move(options);
    // Runs on the thread that caused the unplugging. On one of this server's connection threads it
    // only sets a flag, which serve() acts on after the answer; elsewhere it unplugs directly.
    unit_->setUnplugHandler([state = state_.get()] {
        if (tServing == state) {
            tUnplugAfterAnswer = true;
        } else {
            state->unplug();
        }
    });
    unit_->setProgrammedHandler([state = state_.get()](const std::vector<std::uint8_t>& image) {
        if (!state->options.imageFile.empty()) {
            writeFileAtomically(state->options.imageFile, image, nullptr);
        }
    });
}

// The handlers hold a bare pointer to the state and the unit may outlive the server, so they are
// cleared first. Then an unplug() still running on another thread is waited for, and what it left
// behind is joined. Must not run on a connection thread: that thread's connection would stay
// unjoined, and destroying a joinable std::thread ends the program.
UnitServer::~UnitServer()
{
    unit_->setUnplugHandler({});
    unit_->setProgrammedHandler({});
    state_->unplug();
    state_->waitForUnplugs();
    state_->joinLeftovers();
}

bool UnitServer::plug(std::string* reason)
{
    return state_->plug(reason);
}

void UnitServer::unplug()
{
    state_->unplug();
    state_->joinLeftovers();
}

bool UnitServer::plugged() const
{
    std::lock_guard lock(state_->mutex);
    return state_->session != nullptr;
}

// 0 while unplugged.
std::uint16_t UnitServer::port() const
{
    std::lock_guard lock(state_->mutex);
    return state_->session ? state_->session->port : 0;
}

// Saves whatever code bytes have come in so far, even a partial image, while the programmed
// handler waits for the announced length.
bool UnitServer::saveImage() const
{
    if (state_->options.imageFile.empty()) {
        return false;
    }
    return writeFileAtomically(state_->options.imageFile, unit_->image(), nullptr);
}

} // namespace unitsim
