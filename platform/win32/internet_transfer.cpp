#include "internet_transfer.h"

#include "last_error.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// Always fresh from the server and stored in no cache on the way.
constexpr DWORD kOpenUrlFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_CACHE_WRITE |
    INTERNET_FLAG_RESYNCHRONIZE | INTERNET_FLAG_HYPERLINK | INTERNET_FLAG_PRAGMA_NOCACHE;
static_assert(kOpenUrlFlags == 0xA4000D00);

// The most taken from WinINet in one call, and the most that waits for the reader before
// the thread holds back.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kMostAhead = 1024 * 1024;
// Where WinINet keeps its own time-outs they end a call first, and say more about where it
// was than the reader can tell from outside.
constexpr auto kOwnTimeoutMargin = std::chrono::seconds(1);

struct KnownError {
    DWORD code;
    HttpFailure failure;
};

// The time-out is not here: what it means depends on where the transfer was.
constexpr KnownError kKnownErrors[] = {
    {ERROR_INTERNET_NAME_NOT_RESOLVED, HttpFailure::CannotConnect},
    {ERROR_INTERNET_CANNOT_CONNECT, HttpFailure::CannotConnect},
    {ERROR_INTERNET_SERVER_UNREACHABLE, HttpFailure::CannotConnect},
    {ERROR_INTERNET_PROXY_SERVER_UNREACHABLE, HttpFailure::CannotConnect},
    {ERROR_INTERNET_DISCONNECTED, HttpFailure::CannotConnect},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, HttpFailure::Tls},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, HttpFailure::Tls},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, HttpFailure::Tls},
    {ERROR_INTERNET_INVALID_CA, HttpFailure::Tls},
    {ERROR_INTERNET_SEC_CERT_ERRORS, HttpFailure::Tls},
    {ERROR_INTERNET_SEC_CERT_NO_REV, HttpFailure::Tls},
    {ERROR_INTERNET_SEC_CERT_REV_FAILED, HttpFailure::Tls},
    {ERROR_INTERNET_SEC_INVALID_CERT, HttpFailure::Tls},
    {ERROR_INTERNET_SEC_CERT_REVOKED, HttpFailure::Tls},
    {ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, HttpFailure::Tls},
    {ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, HttpFailure::Downgrade},
    {ERROR_INTERNET_CONNECTION_ABORTED, HttpFailure::Cut},
    {ERROR_INTERNET_CONNECTION_RESET, HttpFailure::Cut},
    // Wine passes on the socket's own errors.
    {WSAECONNRESET, HttpFailure::Cut},
    {WSAECONNABORTED, HttpFailure::Cut},
};

HttpFailure knownFailure(DWORD error)
{
    for (const auto& known : kKnownErrors) {
        if (known.code == error) {
            return known.failure;
        }
    }
    return HttpFailure::Other;
}

// A connect time-out ends the attempt when it runs out; a stall comes a stall time-out after
// a connection that may itself have taken a while.
HttpFailure openFailure(DWORD error, Clock::duration took, const HttpTimeouts& timeouts)
{
    if (error != ERROR_INTERNET_TIMEOUT) {
        return knownFailure(error);
    }
    const auto connect = std::chrono::seconds(timeouts.connectSeconds);
    const auto stall = std::chrono::seconds(timeouts.stallSeconds);
    const bool stalled = stall > connect ? took >= stall - kOwnTimeoutMargin : took < connect - kOwnTimeoutMargin;
    return stalled ? HttpFailure::Stalled : HttpFailure::ConnectTimedOut;
}

HttpFailure readFailure(DWORD error)
{
    return error == ERROR_INTERNET_TIMEOUT ? HttpFailure::Stalled : knownFailure(error);
}

std::optional<std::string> header(HINTERNET request, DWORD which)
{
    std::string text(128, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto length = static_cast<DWORD>(text.size());
        if (winInet()->HttpQueryInfoA(request, which, text.data(), &length, nullptr)) {
            text.resize(length);
            return text;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return std::nullopt;
        }
        text.resize(length + 1);
    }
    return std::nullopt;
}

bool sameCaseless(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Where the body ends, as the head says: at `length` bytes, where the transfer coding ends it
// (no length), or nowhere a reader can tell (a reason). WinINet under Wine ends a body that the
// connection cut short as if it were whole, so the length is what tells the two apart.
struct BodyEnd {
    std::optional<std::uint64_t> length;
    std::optional<std::string> unknown;
};

BodyEnd bodyEndOf(HINTERNET request, DWORD status)
{
    // Answers that never have a body. An interim one (1xx) reported as the answer has whatever
    // follows for its body, and is judged like any other.
    if (status == 204 || status == 304) {
        return {};
    }
    if (const auto coding = header(request, HTTP_QUERY_TRANSFER_ENCODING)) {
        const std::string_view codings(*coding);
        const auto comma = codings.rfind(',');
        if (sameCaseless(trimmed(comma == std::string_view::npos ? codings : codings.substr(comma + 1)), "chunked")) {
            return {};
        }
        return {std::nullopt,
                "the answer's transfer coding does not end in chunked, so only the close of the "
                "connection ends its body, and a body cut short looks whole"};
    }
    const auto text = header(request, HTTP_QUERY_CONTENT_LENGTH);
    if (!text) {
        return {std::nullopt,
                "the answer has neither a Content-Length nor chunked encoding, so only the close of "
                "the connection ends its body, and a body cut short looks whole"};
    }
    const std::string_view digits = trimmed(*text);
    std::uint64_t length = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (digits.empty() || error != std::errc{} || stop != digits.data() + digits.size()) {
        return {std::nullopt, "the answer's Content-Length is not one plain number"};
    }
    return {length, std::nullopt};
}

// The address the answer came from, after the redirects WinINet followed.
std::optional<std::string> finalUrl(HINTERNET request)
{
    std::string text(256, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto length = static_cast<DWORD>(text.size());
        if (winInet()->InternetQueryOptionA(request, INTERNET_OPTION_URL, text.data(), &length)) {
            text.resize(std::strlen(text.c_str()));
            return text;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return std::nullopt;
        }
        text.assign(length + 1, '\0');
    }
    return std::nullopt;
}

bool isHttpUrl(std::string_view url)
{
    const auto startsWith = [url](std::string_view scheme) {
        return url.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
                   return a == std::tolower(static_cast<unsigned char>(b));
               });
    };
    return url.find('\0') == std::string_view::npos && (startsWith("http://") || startsWith("https://"));
}

std::string seconds(int count)
{
    return std::to_string(count) + " s";
}

} // namespace

// What the transfer's thread and its reader share; guarded by the mutex.
struct InternetTransfer::State {
    std::mutex mutex;
    std::condition_variable changed;

    // Written by the thread.
    bool headersIn = false;
    std::optional<int> status;
    std::string pending; // received, not yet read
    std::size_t taken = 0;
    std::optional<Clock::time_point> waitingSince; // the thread waits for the server
    // Body bytes received since the current span of the least rate began (WinINet keeps the
    // headers to itself); none before the headers are in.
    std::optional<Clock::time_point> rateSpanStart;
    std::uint64_t rateSpanBytes = 0;
    bool finished = false;
    HttpFailure failure = HttpFailure::None;
    Error reason;

    // Written by the reader: nobody wants the rest any more.
    bool givenUp = false;

    void fail(HttpFailure why, std::string text) { fail(why, Error{0, std::move(text), ErrorSource::None}); }

    void fail(HttpFailure why, Error error)
    {
        std::lock_guard lock(mutex);
        failLocked(why, std::move(error));
    }

    void failLocked(HttpFailure why, std::string text)
    {
        failLocked(why, Error{0, std::move(text), ErrorSource::None});
    }

    void failLocked(HttpFailure why, Error error)
    {
        if (!finished) {
            finished = true;
            failure = why;
            reason = std::move(error);
        }
        waitingSince.reset();
        changed.notify_all();
    }

    // False once the reader has given up.
    bool answerArrived(DWORD code)
    {
        std::lock_guard lock(mutex);
        headersIn = true;
        status = static_cast<int>(code);
        restartRateSpan();
        changed.notify_all();
        return !givenUp;
    }

    // Room for a whole piece, so that a reader of small reads does not have the thread take
    // small pieces.
    bool hasRoom() const { return pending.size() - taken + kPiece <= kMostAhead; }

    // Room for the next piece, once there is some; 0 once the reader has given up.
    std::size_t waitForRoom()
    {
        std::unique_lock lock(mutex);
        if (!givenUp && !hasRoom()) {
            changed.wait(lock, [this] { return givenUp || hasRoom(); });
            // The time the reader took was not the server's.
            restartRateSpan();
        }
        if (givenUp) {
            return 0;
        }
        waitingSince = Clock::now();
        return kMostAhead - (pending.size() - taken);
    }

    // False once the reader has given up.
    bool arrived(const std::uint8_t* data, std::size_t count)
    {
        std::lock_guard lock(mutex);
        waitingSince.reset();
        pending.append(reinterpret_cast<const char*>(data), count);
        rateSpanBytes += count;
        changed.notify_all();
        return !givenUp;
    }

    void end()
    {
        std::lock_guard lock(mutex);
        finished = true;
        waitingSince.reset();
        changed.notify_all();
    }

    void restartRateSpan()
    {
        rateSpanStart = Clock::now();
        rateSpanBytes = 0;
    }

    std::size_t take(std::span<std::uint8_t> buffer)
    {
        const std::size_t count = std::min(buffer.size(), pending.size() - taken);
        if (count == 0) {
            return 0;
        }
        std::memcpy(buffer.data(), pending.data() + taken, count);
        taken += count;
        // The thread appends while the reader takes, so what was read goes now and then.
        if (taken == pending.size() || taken >= kMostAhead) {
            pending.erase(0, taken);
            taken = 0;
        }
        if (hasRoom()) {
            changed.notify_all();
        }
        return count;
    }
};

namespace {

void fetch(const std::shared_ptr<InternetTransfer::State>& state, const std::shared_ptr<const InternetClient>& client,
           const std::string& url)
{
    const auto started = Clock::now();
    const InternetHandle request(
        winInet()->InternetOpenUrlA(client->internet.get(), url.c_str(), nullptr, 0, kOpenUrlFlags, 0));
    if (!request) {
        const DWORD error = GetLastError();
        state->fail(openFailure(error, Clock::now() - started, client->timeouts), win32::systemError(error));
        return;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!winInet()->HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                                   nullptr) ||
        status == 0) {
        // Wine opens the URL even when the server closed the connection without a word.
        state->fail(HttpFailure::Cut, "the connection ended before an answer came");
        return;
    }
    // WinINet refuses a redirect from https to http itself; where one (Wine's) does not, the
    // address it ended at still shows it, though not a plain http step between two https ones.
    if (const auto ended = finalUrl(request.get()); ended && isHttpsDowngrade(url, *ended)) {
        state->fail(HttpFailure::Downgrade, "refused a redirect from https to \"" + addressForDetail(*ended) + "\"");
        return;
    }
    // WinINet stops at the announced length and never shows what follows it, so a body longer
    // than its length is the one fault here that cannot be told.
    const BodyEnd end = bodyEndOf(request.get(), status);
    const auto& expected = end.length;
    if (!state->answerArrived(status)) {
        return;
    }
    if (end.unknown) {
        state->fail(HttpFailure::Other, *end.unknown);
        return;
    }

    std::vector<std::uint8_t> piece(kPiece);
    std::uint64_t received = 0;
    for (;;) {
        const std::size_t room = state->waitForRoom();
        if (room == 0) {
            return;
        }
        // Waits for some bytes, not for a whole piece: a slow answer is not a stalled one.
        DWORD available = 0;
        DWORD count = 0;
        bool ok = winInet()->InternetQueryDataAvailable(request.get(), &available, 0, 0) != FALSE;
        if (ok && available > 0) {
            const auto wanted = static_cast<DWORD>(std::min<std::size_t>({available, room, piece.size()}));
            ok = winInet()->InternetReadFile(request.get(), piece.data(), wanted, &count) != FALSE;
        }
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        received += count;
        // Bytes that came with a failure are delivered before it.
        if (!state->arrived(piece.data(), count)) {
            return;
        }
        if (!ok) {
            state->fail(readFailure(error), win32::systemError(error));
            return;
        }
        if (expected && received > *expected) {
            state->fail(HttpFailure::Other,
                        "the answer goes on beyond the " + std::to_string(*expected) + " bytes it announced");
            return;
        }
        if (count == 0) {
            if (expected && received < *expected) {
                state->fail(HttpFailure::Cut,
                            "the connection ended after " + std::to_string(received) + " of " +
                                std::to_string(*expected) + " bytes");
            } else {
                state->end();
            }
            return;
        }
    }
}

} // namespace

InternetTransfer::InternetTransfer(std::shared_ptr<const InternetClient> client)
    : client_(std::move(client)), state_(std::make_shared<State>())
{
}

InternetTransfer::~InternetTransfer()
{
    std::lock_guard lock(state_->mutex);
    state_->givenUp = true;
    state_->changed.notify_all();
}

bool InternetTransfer::start(const std::string& url, OpenedUrl& opened, const HttpWaiting& whileWaiting)
{
    started_ = Clock::now();
    if (!isHttpUrl(url)) {
        opened.failure = HttpFailure::Other;
        opened.error.description = "not an http or https URL";
        return false;
    }
    try {
        std::thread(fetch, state_, client_, url).detach();
    } catch (const std::system_error&) {
        opened.failure = HttpFailure::Other;
        opened.error.description = "no thread for the transfer";
        return false;
    }

    // Until the headers are in, the reader cannot tell connecting from waiting for them, so it
    // allows for both, within the deadline.
    const HttpTimeouts& timeouts = client_->timeouts;
    const auto unanswered = started_ + std::chrono::seconds(timeouts.connectSeconds) +
        std::chrono::seconds(timeouts.stallSeconds) + kOwnTimeoutMargin;
    const auto deadline = started_ + std::chrono::seconds(timeouts.deadlineSeconds);
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    while (!state.headersIn && !state.finished) {
        const auto now = Clock::now();
        if (now >= unanswered || now >= deadline) {
            state.givenUp = true;
            state.changed.notify_all();
            if (deadline <= unanswered) {
                opened.failure = HttpFailure::TooSlow;
                opened.error.description = "no answer within " + seconds(timeouts.deadlineSeconds) + " (deadline)";
            } else {
                opened.failure = HttpFailure::ConnectTimedOut;
                opened.error.description = "no answer within " +
                    seconds(timeouts.connectSeconds + timeouts.stallSeconds) + " (connect and stall time-outs)";
            }
            return false;
        }
        state.changed.wait_until(
            lock, std::min({now + std::chrono::milliseconds(kHttpWaitingIntervalMs), unanswered, deadline}));
        if (!state.headersIn && !state.finished && whileWaiting) {
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
    }
    if (!state.headersIn) {
        opened.failure = state.failure;
        opened.error = state.reason;
        return false;
    }
    return true;
}

std::optional<InternetTransfer::Clock::time_point> InternetTransfer::checkClocks(Clock::time_point now)
{
    State& state = *state_;
    const HttpTimeouts& timeouts = client_->timeouts;
    const auto giveUp = [&state](HttpFailure why, std::string text) {
        state.givenUp = true;
        state.failLocked(why, std::move(text));
        return std::nullopt;
    };
    const auto deadline = started_ + std::chrono::seconds(timeouts.deadlineSeconds);
    if (now >= deadline) {
        return giveUp(HttpFailure::TooSlow,
                      "the answer was not in within " + seconds(timeouts.deadlineSeconds) + " (deadline)");
    }
    auto until = std::min(deadline, now + std::chrono::milliseconds(kHttpWaitingIntervalMs));
    const auto span = std::chrono::seconds(timeouts.stallSeconds);
    if (state.waitingSince) {
        if (now >= *state.waitingSince + span) {
            return giveUp(HttpFailure::Stalled, "no data for " + seconds(timeouts.stallSeconds) + " (stall time-out)");
        }
        until = std::min(until, *state.waitingSince + span);
    }
    // A byte now and then keeps the stall clock from running out; this one it does not.
    if (state.rateSpanStart) {
        if (now >= *state.rateSpanStart + span) {
            const auto least = static_cast<std::uint64_t>(timeouts.leastBytesPerSecond) *
                static_cast<std::uint64_t>(timeouts.stallSeconds);
            if (state.rateSpanBytes < least) {
                return giveUp(HttpFailure::TooSlow,
                              "only " + std::to_string(state.rateSpanBytes) + " bytes in " +
                                  seconds(timeouts.stallSeconds) + ", below the least rate of " +
                                  std::to_string(timeouts.leastBytesPerSecond) + " bytes a second");
            }
            state.restartRateSpan();
        }
        until = std::min(until, *state.rateSpanStart + span);
    }
    return until;
}

Result<std::uint32_t> InternetTransfer::read(std::span<std::uint8_t> buffer, const HttpWaiting& whileWaiting)
{
    buffer = buffer.first(std::min<std::size_t>(buffer.size(), std::numeric_limits<std::uint32_t>::max()));
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    // What arrived before a clock ran out is still delivered first.
    std::optional<Clock::time_point> until = state.finished ? std::nullopt : checkClocks(Clock::now());
    std::size_t filled = state.take(buffer);
    // Only an empty hand waits.
    while (filled == 0 && until && !state.finished) {
        state.changed.wait_until(lock, *until);
        filled = state.take(buffer);
        if (filled == 0 && !state.finished && whileWaiting) {
            lock.unlock();
            whileWaiting();
            lock.lock();
            filled = state.take(buffer);
        }
        if (filled == 0 && !state.finished) {
            until = checkClocks(Clock::now());
        }
    }
    if (filled == 0 && state.failure != HttpFailure::None) {
        return Result<std::uint32_t>::failure(state.reason);
    }
    return static_cast<std::uint32_t>(filled);
}

std::optional<int> InternetTransfer::status() const
{
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

} // namespace platform::win32
