#include "update_server.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace updateserver {
namespace {

constexpr std::string_view kEndpoint = "/HalvoranCheck.cfm";
constexpr auto kStartBound = std::chrono::seconds(5);

// Request texts go into the log line as they came, minus anything that could break the line.
std::string printable(std::string_view text)
{
    std::string safe;
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        safe += code < 0x20 || code == 0x7F || c == '"' ? '?' : c;
    }
    return safe;
}

void appendField(std::string& line, std::string_view name, std::string_view value, bool quoted = false)
{
    line += ' ';
    line += name;
    line += '=';
    if (quoted) {
        line += '"';
    }
    line += printable(value);
    if (quoted) {
        line += '"';
    }
}

} // namespace

std::string normalisedPrefix(std::string_view prefix)
{
    std::string normal(prefix);
    while (!normal.empty() && normal.back() == '/') {
        normal.pop_back();
    }
    if (!normal.empty() && normal.front() != '/') {
        normal.insert(normal.begin(), '/');
    }
    return normal;
}

struct UpdateServer::State {
    ServerOptions options;
    httplib::Server server;
    std::thread thread;
    std::uint16_t port = 0;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;

    explicit State(ServerOptions o) : options(std::move(o)) { options.prefix = normalisedPrefix(options.prefix); }

    // False when the server stops during the pause.
    bool pause(std::chrono::milliseconds length)
    {
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, length, [this] { return stopping; });
    }

    void waitForStop()
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping; });
    }

    void log(const httplib::Request& request, std::string line)
    {
        if (!options.log) {
            return;
        }
        appendField(line, "agent", request.get_header_value("User-Agent"), true);
        appendField(line, "cache-control", request.get_header_value("Cache-Control"), true);
        appendField(line, "pragma", request.get_header_value("Pragma"), true);
        options.log(line);
    }

    void handle(const httplib::Request& request, httplib::Response& response)
    {
        std::string line = request.method;
        line += ' ';
        line += printable(request.path);
        if (request.path != options.prefix + std::string(kEndpoint)) {
            response.status = 404;
            response.set_content("Not found\r\n", "text/plain");
            appendField(line, "status", "404");
            log(request, std::move(line));
            return;
        }
        Fault fault = options.fault;
        if (request.has_param("fault")) {
            const auto named = faultNamed(request.get_param_value("fault"));
            if (!named) {
                response.status = 400;
                response.set_content("Unknown fault\r\n", "text/plain");
                appendField(line, "status", "400");
                log(request, std::move(line));
                return;
            }
            fault = *named;
        }
        const std::string serial = request.get_param_value("s");
        Answer answer = answerFor(request.get_param_value("z"), serial, options.salt, options.answers);
        appendField(line, "serial", serial);
        appendField(line, "language", request.get_param_value("o"));
        appendField(line, "answer", nameOf(answer.kind));
        if (auto replacement = faultAnswer(fault)) {
            answer = std::move(*replacement);
        }
        appendField(line, "fault", nameOf(fault));
        appendField(line, "status", std::to_string(answer.status));
        appendField(line, "bytes", std::to_string(answer.size()));
        log(request, std::move(line));
        send(fault, std::move(answer), response);
    }

    void send(Fault fault, Answer answer, httplib::Response& response)
    {
        response.status = answer.status;
        if (answer.body.empty()) {
            // A provider of nothing would announce no length at all.
            response.set_content("", answer.contentType);
            return;
        }
        // Sent from where it lies, never copied: answers can be many megabytes.
        const std::uint64_t size = answer.size();
        auto body = std::make_shared<const std::string>(std::move(answer.body));
        const std::size_t half = body->size() / 2;
        const std::size_t lineEnd = lineEndNearHalf(*body);
        if (fault == Fault::Unframed) {
            // Neither a length nor chunks: only the close ends the body, here at a line end.
            response.set_content_provider(answer.contentType, [body, lineEnd](std::size_t, httplib::DataSink& sink) {
                if (lineEnd > 0 && !sink.write(body->data(), lineEnd)) {
                    return false;
                }
                sink.done();
                return true;
            });
            return;
        }
        if (fault == Fault::Overlong && lineEnd > 0) {
            // Announces whole lines up to the middle, sends all, then closes: a client that
            // trusts the length keeps a first half that looks whole.
            response.set_header("Connection", "close");
            response.set_content_provider(lineEnd, answer.contentType,
                                          [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              return offset == 0 && sink.write(body->data(), body->size());
                                          });
            return;
        }
        // The whole length is announced in every other case; with cut and stall, what follows
        // falls short of it.
        const auto provider = [this, fault, body, half](std::size_t offset, std::size_t length,
                                                        httplib::DataSink& sink) {
            switch (fault) {
            case Fault::None:
            case Fault::Html:
            case Fault::Empty:
            case Fault::Malformed:
            case Fault::Overlong: // a body too short to halve
                return sink.write(body->data() + offset, length);
            case Fault::Huge: { // the body over and over, from where the last write ended
                const std::size_t at = offset % body->size();
                return sink.write(body->data() + at, std::min(length, body->size() - at));
            }
            case Fault::Unframed: return false; // sent above
            case Fault::Cut:                    // half the body, then the connection closes
                if (half > 0) {
                    sink.write(body->data(), half);
                }
                return false;
            case Fault::Stall: // half the body, then nothing until the server stops
                if (half > 0 && !sink.write(body->data(), half)) {
                    return false;
                }
                waitForStop();
                return false;
            case Fault::Slow: { // small pieces with pauses between them
                if (!pause(options.slowPause)) {
                    return false;
                }
                const std::size_t piece = std::min(length, std::max<std::size_t>(options.slowPiece, 1));
                return sink.write(body->data() + offset, piece);
            }
            case Fault::Trickle: // one byte at a time
                return pause(options.trickleInterval) && sink.write(body->data() + offset, 1);
            }
            return false;
        };
        response.set_content_provider(static_cast<std::size_t>(size), answer.contentType, provider);
    }
};

UpdateServer::UpdateServer(ServerOptions options) : state_(std::make_unique<State>(std::move(options)))
{
}

UpdateServer::~UpdateServer()
{
    stop();
}

bool UpdateServer::start(std::string* reason)
{
    State& state = *state_;
    if (state.thread.joinable()) {
        return true;
    }
    const auto fail = [&](std::string why) {
        if (reason != nullptr) {
            *reason = std::move(why);
        }
        return false;
    };
    // A stalled answer holds its connection until the server stops; short keep-alive waits
    // let the server stop soon after its last client.
    state.server.set_keep_alive_timeout(1);
    state.server.Get(".*", [&state](const httplib::Request& request, httplib::Response& response) {
        state.handle(request, response);
    });
    const int port = state.options.port == 0
        ? state.server.bind_to_any_port("127.0.0.1")
        : (state.server.bind_to_port("127.0.0.1", state.options.port) ? state.options.port : -1);
    if (port <= 0) {
        std::string why = "cannot listen on 127.0.0.1 port ";
        why += std::to_string(state.options.port);
        return fail(std::move(why));
    }
    state.port = static_cast<std::uint16_t>(port);
    state.thread = std::thread([&state] { state.server.listen_after_bind(); });
    // A stop before the accept loop runs would go unnoticed by it, so start returns only once
    // the loop runs.
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (!state.server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            return fail("the server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void UpdateServer::stop()
{
    State& state = *state_;
    {
        std::lock_guard lock(state.mutex);
        state.stopping = true;
    }
    state.wake.notify_all();
    if (state.thread.joinable()) {
        state.server.stop();
        state.thread.join();
    }
}

std::uint16_t UpdateServer::port() const
{
    return state_->port;
}

std::string UpdateServer::address() const
{
    std::string address = "http://127.0.0.1:";
    address += std::to_string(state_->port);
    address += state_->options.prefix;
    return address;
}

std::string UpdateServer::requestUrl(std::string_view serial, std::string_view extraQuery) const
{
    std::string url = address();
    url += kEndpoint;
    url += "?z=";
    url += requestToken(serial, state_->options.salt);
    url += "&s=";
    url += serial;
    url += "&b=0.5&o=0";
    url += extraQuery;
    return url;
}

} // namespace updateserver
