#include "http_transfer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

namespace platform::posix {
namespace {

// Large enough that a fast answer takes few passes of the library.
constexpr long kReceiveBufferSize = 1024 * 1024;

// A lookup time no lookup can take.
constexpr curl_off_t kLookupTimeUnknown = -1;

// On a fast connection one pass of the library would read on for as long as the socket has
// data, the whole answer if it can; received bytes beyond this wait in the library, paused,
// until the reader has taken what is here.
constexpr std::size_t kMostAhead = kReceiveBufferSize;
// The longest single wait for the socket: the caller's waiting hook runs between waits, and
// the clocks are looked at.
constexpr std::chrono::milliseconds kLongestWait{kHttpWaitingIntervalMs};

// Nothing cached on the way: the answer must come from the server itself. The connection
// closes after the answer, so that a body is read to its real end and one longer than its
// announced length shows.
constexpr const char* kRequestHeaders[] = {"Cache-Control: no-cache", "Pragma: no-cache", "Connection: close"};

// The most of a refused redirect's address that goes into the reason.
// All the header lines one transfer may bring: its heads, interim answers, redirects and the
// trailer of a chunked body. libcurl bounds one head but not a trailer, which it keeps in memory.
constexpr std::uint64_t kMostHeaderBytes = 256 * 1024;

HttpFailure classify(CURLcode code, bool connected)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return HttpFailure::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        // Only the connect time-out is the library's; the stall clock is ours.
        return connected ? HttpFailure::Stalled : HttpFailure::ConnectTimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return HttpFailure::Tls;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return HttpFailure::Cut;
    default: return HttpFailure::Other;
    }
}

bool startsWithCaseless(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::uint64_t> lengthNamed(std::string_view text)
{
    std::uint64_t length = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (text.empty() || error != std::errc{} || stop != text.data() + text.size()) {
        return std::nullopt;
    }
    return length;
}

// An address from the server, fit for a log line.
std::string quoted(std::string_view text)
{
    return '"' + addressForDetail(text) + '"';
}

// Answers that never have a body, whatever their head says.
// An interim answer (1xx) that libcurl takes for the final one (a 101 it did not ask for) has
// whatever follows for its body, and is judged like any other.
bool isBodiless(int status)
{
    return status == 204 || status == 304;
}

} // namespace

HttpTransfer::HttpTransfer(std::string agent, HttpTimeouts timeouts) : agent_(std::move(agent)), timeouts_(timeouts)
{
}

HttpTransfer::~HttpTransfer()
{
    if (added_) {
        curl_multi_remove_handle(multi_.get(), easy_.get());
    }
}

bool HttpTransfer::configure(const std::string& url)
{
    multi_.reset(curl_multi_init());
    easy_.reset(curl_easy_init());
    if (!multi_ || !easy_) {
        return false;
    }
    for (const char* header : kRequestHeaders) {
        curl_slist* longer = curl_slist_append(requestHeaders_.get(), header);
        if (longer == nullptr) {
            return false;
        }
        (void)requestHeaders_.release(); // the same list, one entry longer
        requestHeaders_.reset(longer);
    }

    CURL* easy = easy_.get();
    bool ok = true;
    const auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_USERAGENT, agent_.c_str());
    set(CURLOPT_HTTPHEADER, requestHeaders_.get());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // As the system's Internet API speaks; it lets the request ask for the close.
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts_.connectSeconds));
    set(CURLOPT_NOSIGNAL, 1L);
    // A lookup the system's resolver leaves hanging is left to end on its own thread: waiting
    // for it would hold the caller (the window) long past the connect time-out.
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    set(CURLOPT_ERRORBUFFER, errorText_);
    set(CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_PREREQFUNCTION, &HttpTransfer::onConnected);
    set(CURLOPT_PREREQDATA, static_cast<void*>(this));
    set(CURLOPT_RESOLVER_START_FUNCTION, &HttpTransfer::onLookupStarts);
    set(CURLOPT_RESOLVER_START_DATA, static_cast<void*>(this));
    if (!ok || curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
        return false;
    }
    added_ = true;
    return true;
}

bool HttpTransfer::start(const std::string& url, OpenedUrl& opened, const HttpWaiting& whileWaiting)
{
    started_ = Clock::now();
    if (!configure(url)) {
        opened.failure = HttpFailure::Other;
        opened.error.description = "the request cannot be set up";
        return false;
    }
    while (!headersIn_ && !finished_) {
        step(true);
        if (!headersIn_ && !finished_ && whileWaiting) {
            whileWaiting();
        }
    }
    if (!headersIn_ && failure_ != HttpFailure::None) {
        opened.failure = failure_;
        opened.error = error_;
        return false;
    }
    return true;
}

Result<std::uint32_t> HttpTransfer::read(std::span<std::uint8_t> buffer, const HttpWaiting& whileWaiting)
{
    buffer = buffer.first(std::min<std::size_t>(buffer.size(), std::numeric_limits<std::uint32_t>::max()));
    std::size_t filled = take(buffer);
    // Only an empty hand waits: once some bytes are here, what the socket holds beyond them comes
    // along, and nothing more is waited for.
    while (filled < buffer.size() && !finished_) {
        const bool empty = filled == 0;
        step(empty);
        filled += take(buffer.subspan(filled));
        if (!empty && !moved_) {
            break;
        }
        if (filled == 0 && !finished_ && whileWaiting) {
            whileWaiting();
        }
    }
    if (filled == 0 && failure_ != HttpFailure::None) {
        return Result<std::uint32_t>::failure(error_);
    }
    return static_cast<std::uint32_t>(filled);
}

std::optional<int> HttpTransfer::status() const
{
    long code = 0;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code <= 0) {
        return std::nullopt;
    }
    return static_cast<int>(code);
}

void HttpTransfer::step(bool mayWait)
{
    moved_ = false;
    if (paused_) {
        paused_ = false;
        // The time spent paused was the reader's, not the server's.
        lastActivity_ = Clock::now();
        restartRateSpan();
        if (curl_easy_pause(easy_.get(), CURLPAUSE_CONT) != CURLE_OK) {
            fail(HttpFailure::Other, "the transfer cannot go on");
            return;
        }
    }
    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi_.get(), &running);
    if (performed != CURLM_OK) {
        fail(HttpFailure::Other, Error{static_cast<int>(performed), curl_multi_strerror(performed), ErrorSource::Curl});
        return;
    }
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) {
            finish(message->data.result);
        }
    }
    if (finished_) {
        return;
    }
    const auto wait = checkClocks();
    if (finished_ || moved_ || !mayWait) {
        return;
    }
    // Returns early when the socket is ready or the library's own timer (the connect time-out)
    // is due.
    curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
}

std::chrono::milliseconds HttpTransfer::checkClocks()
{
    using std::chrono::milliseconds;
    const auto now = Clock::now();
    const auto until = [now](Clock::time_point then) { return std::chrono::duration_cast<milliseconds>(then - now); };
    milliseconds wait = kLongestWait;

    const auto deadline = started_ + std::chrono::seconds(timeouts_.deadlineSeconds);
    if (now >= deadline) {
        fail(HttpFailure::TooSlow,
             "the answer was not in within " + std::to_string(timeouts_.deadlineSeconds) + " s (deadline)");
        return milliseconds::zero();
    }
    wait = std::min(wait, until(deadline));
    if (!connected_) {
        return wait; // the library keeps the connect time-out
    }

    const auto span = std::chrono::seconds(timeouts_.stallSeconds);
    if (now >= lastActivity_ + span) {
        std::string reason = "no data for ";
        reason += std::to_string(timeouts_.stallSeconds);
        reason += " s (stall time-out)";
        if (const auto length = bodyLength(); headersIn_ && length && bodyReceived_ == *length) {
            // Only the close can show that nothing follows the announced length.
            reason += ", and the connection still open after the ";
            reason += std::to_string(*length);
            reason += " bytes announced";
        }
        fail(HttpFailure::Stalled, std::move(reason));
        return milliseconds::zero();
    }
    wait = std::min(wait, until(lastActivity_ + span));

    // A byte now and then keeps the stall clock from running out; this one it does not.
    if (now >= rateSpanStart_ + span) {
        const auto least = static_cast<std::uint64_t>(timeouts_.leastBytesPerSecond) *
            static_cast<std::uint64_t>(timeouts_.stallSeconds);
        if (rateSpanBytes_ < least) {
            fail(HttpFailure::TooSlow,
                 "only " + std::to_string(rateSpanBytes_) + " bytes in " + std::to_string(timeouts_.stallSeconds) +
                     " s, below the least rate of " + std::to_string(timeouts_.leastBytesPerSecond) +
                     " bytes a second");
            return milliseconds::zero();
        }
        restartRateSpan();
    }
    wait = std::min(wait, until(rateSpanStart_ + span));
    return std::max(wait, milliseconds::zero());
}

void HttpTransfer::restartRateSpan()
{
    rateSpanStart_ = Clock::now();
    rateSpanBytes_ = 0;
}

void HttpTransfer::finish(CURLcode code)
{
    result_ = code;
    if (!refusal_.empty()) {
        fail(HttpFailure::Downgrade, refusal_);
        return;
    }
    finished_ = true;
    if (code == CURLE_OK) {
        if (const auto why = unknownEnd()) {
            fail(HttpFailure::Other, *why);
        } else if (const auto length = bodyLength(); length && bodyReceived_ < *length) {
            fail(HttpFailure::Cut,
                 "the connection ended after " + std::to_string(bodyReceived_) + " of the " + std::to_string(*length) +
                     " bytes announced");
        }
        return;
    }
    std::string reason = curl_easy_strerror(code);
    if (errorText_[0] != '\0') {
        reason += ": ";
        reason += errorText_;
    }
    fail(classify(code, connected_), Error{static_cast<int>(code), std::move(reason), ErrorSource::Curl});
}

void HttpTransfer::fail(HttpFailure failure, std::string reason)
{
    fail(failure, Error{0, std::move(reason), ErrorSource::None});
}

void HttpTransfer::fail(HttpFailure failure, Error error)
{
    finished_ = true;
    if (failure_ != HttpFailure::None) {
        return;
    }
    failure_ = failure;
    error_ = std::move(error);
}

std::size_t HttpTransfer::take(std::span<std::uint8_t> buffer)
{
    const std::size_t count = std::min(buffer.size(), pending_.size() - taken_);
    std::memcpy(buffer.data(), pending_.data() + taken_, count);
    taken_ += count;
    if (taken_ == pending_.size()) {
        pending_.clear();
        taken_ = 0;
    }
    return count;
}

std::size_t HttpTransfer::onBody(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& transfer = *static_cast<HttpTransfer*>(self);
    if (transfer.pending_.size() - transfer.taken_ >= kMostAhead) {
        // The library keeps this piece and hands it over again once unpaused.
        transfer.paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (transfer.failure_ != HttpFailure::None) {
        return 0; // nothing more is wanted: this ends the transfer
    }
    const std::size_t length = size * count;
    if (const auto why = transfer.unknownEnd()) {
        transfer.fail(HttpFailure::Other, *why);
        return 0;
    }
    transfer.bodyReceived_ += length;
    if (const auto announced = transfer.bodyLength(); announced && transfer.bodyReceived_ > *announced) {
        transfer.fail(HttpFailure::Other,
                      "the answer goes on beyond the " + std::to_string(*announced) + " bytes it announced");
        return 0;
    }
    transfer.pending_.append(data, length);
    transfer.rateSpanBytes_ += length;
    transfer.headersIn_ = true;
    transfer.moved_ = true;
    transfer.lastActivity_ = Clock::now();
    return size * count;
}

std::size_t HttpTransfer::onHeader(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& transfer = *static_cast<HttpTransfer*>(self);
    const std::string_view line(data, size * count);
    transfer.headerBytes_ += line.size();
    if (transfer.headerBytes_ > kMostHeaderBytes) {
        transfer.fail(HttpFailure::Other,
                      "the answer's header lines go on beyond " + std::to_string(kMostHeaderBytes) + " bytes");
        return 0; // ends the transfer
    }
    transfer.moved_ = true;
    if (transfer.inHead_ || startsWithCaseless(line, "HTTP/")) {
        // A trailer is no progress towards the body's end.
        transfer.lastActivity_ = Clock::now();
        transfer.rateSpanBytes_ += line.size();
    }
    // libcurl takes the status line in any case ("http/1.1 200"), and has read its code by now.
    if (startsWithCaseless(line, "HTTP/")) {
        // Whatever a Location said and however libcurl read it, an answer that comes over plain
        // http after one came over https is refused.
        char* current = nullptr;
        if (curl_easy_getinfo(transfer.easy_.get(), CURLINFO_EFFECTIVE_URL, &current) == CURLE_OK &&
            current != nullptr) {
            if (startsWithCaseless(current, "https:")) {
                transfer.sawHttps_ = true;
            } else if (transfer.sawHttps_) {
                transfer.refusal_ = "refused a redirect from https to " + quoted(current);
                return 0; // ends the transfer
            }
        }
        long code = 0;
        curl_easy_getinfo(transfer.easy_.get(), CURLINFO_RESPONSE_CODE, &code);
        transfer.blockStatus_ = static_cast<int>(code);
        // An interim answer (100 Continue) is followed by the real one.
        transfer.redirectAhead_ = code < 200;
        transfer.inHead_ = true;
        transfer.transferCoded_ = false;
        transfer.chunked_ = false;
        transfer.announcedLength_.reset();
        transfer.lengthUnclear_ = false;
        transfer.bodyReceived_ = 0;
    } else if (!transfer.inHead_) {
        // The trailer of a chunked body says nothing about where the body ends.
    } else if (startsWithCaseless(line, "location:") && transfer.blockStatus_ >= 300 && transfer.blockStatus_ < 400) {
        // libcurl follows a Location even on a 304, so its target is checked like any other's.
        if (transfer.blockStatus_ != 304) {
            transfer.redirectAhead_ = true; // followed: the headers that count are the next ones
        }
        const std::string_view location = trimmed(line.substr(std::strlen("location:")));
        char* current = nullptr;
        if (curl_easy_getinfo(transfer.easy_.get(), CURLINFO_EFFECTIVE_URL, &current) == CURLE_OK &&
            current != nullptr && isHttpsDowngrade(current, location)) {
            transfer.refusal_ = "refused a redirect from https to " + quoted(location);
            return 0; // ends the transfer
        }
    } else if (line == "\r\n" || line == "\n") {
        transfer.inHead_ = false;
        if (!transfer.redirectAhead_) {
            transfer.headersIn_ = true;
            if (const auto why = transfer.unknownEnd()) {
                transfer.fail(HttpFailure::Other, *why);
            }
        } else if (transfer.blockStatus_ >= 300) {
            // The next request connects anew (or reuses, which also reports in): until it
            // does, a time-out is the connect time-out.
            transfer.connected_ = false;
        }
    }
    transfer.headerField(line);
    return size * count;
}

void HttpTransfer::headerField(std::string_view line)
{
    if (!inHead_) {
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (startsWithCaseless(name, "transfer-encoding") && name.size() == std::strlen("transfer-encoding")) {
        transferCoded_ = true;
        const auto comma = value.rfind(',');
        const std::string_view last = trimmed(comma == std::string_view::npos ? value : value.substr(comma + 1));
        chunked_ = startsWithCaseless(last, "chunked") && last.size() == std::strlen("chunked");
    } else if (startsWithCaseless(name, "content-length") && name.size() == std::strlen("content-length")) {
        const auto length = lengthNamed(value);
        if (!length || (announcedLength_ && *announcedLength_ != *length)) {
            lengthUnclear_ = true;
        }
        announcedLength_ = length;
    }
}

std::optional<std::uint64_t> HttpTransfer::bodyLength() const
{
    if (isBodiless(blockStatus_) || transferCoded_) {
        return std::nullopt; // a transfer coding ends the body itself; the length does not count
    }
    return announcedLength_;
}

std::optional<std::string> HttpTransfer::unknownEnd() const
{
    // Only HTTP/1.1 is spoken, whatever a status line claims: no body is framed by the protocol.
    if (isBodiless(blockStatus_) || chunked_) {
        return std::nullopt;
    }
    if (transferCoded_) {
        return "the answer's transfer coding does not end in chunked, so only the close of the connection ends "
               "its body, and a body cut short looks whole";
    }
    if (lengthUnclear_) {
        return "the answer's Content-Length is not one plain number";
    }
    if (!announcedLength_) {
        return "the answer has neither a Content-Length nor chunked encoding, so only the close of the "
               "connection ends its body, and a body cut short looks whole";
    }
    return std::nullopt;
}

int HttpTransfer::onLookupStarts(void*, void*, void* self)
{
    auto& transfer = *static_cast<HttpTransfer*>(self);
    curl_off_t spent = 0;
    transfer.lookupBeganAt_ = curl_easy_getinfo(transfer.easy_.get(), CURLINFO_NAMELOOKUP_TIME_T, &spent) == CURLE_OK
        ? spent
        : kLookupTimeUnknown;
    return 0;
}

// The library adds to its lookup time once a lookup has found the name, and fails the transfer
// as unresolved once one has not, each after its thread is joined: otherwise a lookup that
// began may still be under way.
bool HttpTransfer::mayLeaveWork() const
{
    if (!added_ || !lookupBeganAt_ || result_ == CURLE_COULDNT_RESOLVE_HOST) {
        return false;
    }
    curl_off_t spent = 0;
    if (*lookupBeganAt_ == kLookupTimeUnknown ||
        curl_easy_getinfo(easy_.get(), CURLINFO_NAMELOOKUP_TIME_T, &spent) != CURLE_OK) {
        return true;
    }
    return spent == *lookupBeganAt_;
}

int HttpTransfer::onConnected(void* self, char*, char*, int, int)
{
    auto& transfer = *static_cast<HttpTransfer*>(self);
    transfer.connected_ = true;
    transfer.lastActivity_ = Clock::now();
    transfer.restartRateSpan();
    return CURL_PREREQFUNC_OK;
}

} // namespace platform::posix
