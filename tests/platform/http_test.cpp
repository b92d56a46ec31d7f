// The HTTP client against a server of canned answers: what a reader gets, what goes out, and
// how each way of failing shows. The same cases run on Linux and, under Wine, on Windows.

#include "platform/http.h"

#include "environment.h"
#include "http_test_server.h"
#include "loopback_ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace platform;
using testsupport::CannedAnswer;
using testsupport::Delivery;
using testsupport::Framing;

namespace {

constexpr HttpTimeouts kQuick{5, 5};

struct Received {
    std::vector<std::uint32_t> counts; // of every read that delivered
    std::string body;
    std::optional<std::string> failure;
};

Received readToEnd(HttpHandle url, std::size_t bufferSize = 4096)
{
    Received received;
    std::vector<std::uint8_t> buffer(bufferSize);
    for (;;) {
        const auto read = readUrl(url, buffer);
        if (!read) {
            received.failure = read.error();
            return received;
        }
        if (read.value() == 0) {
            return received;
        }
        received.counts.push_back(read.value());
        received.body.append(reinterpret_cast<const char*>(buffer.data()), read.value());
    }
}

std::string patternOfSize(std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += static_cast<char>('0' + i % 10);
    }
    return text;
}

class HttpClient : public testing::Test {
protected:
    void SetUp() override { setenv("no_proxy", "127.0.0.1", 1); }

    void startServer()
    {
        std::string reason;
        ASSERT_TRUE(server_.start(&reason)) << reason;
    }

    testsupport::HttpTestServer server_;
    UniqueHttpHandle client_{openHttpClient("Halvoran Updater", kQuick)};
};

TEST_F(HttpClient, ReadsDeliverTheWholeAnswerHoweverItArrives)
{
    const std::string answer = patternOfSize(10000);
    server_.serve("/whole", {200, answer});
    server_.serve("/slow", {200, answer, Delivery::Slow});
    startServer();

    for (const char* path : {"/whole", "/slow"}) {
        SCOPED_TRACE(path);
        const auto opened = openUrl(client_.get(), server_.url(path));
        ASSERT_TRUE(opened) << opened.error.description;
        const UniqueHttpHandle url(opened.handle);
        const Received received = readToEnd(url.get());
        EXPECT_EQ(received.body, answer);
        EXPECT_FALSE(received.failure);
        EXPECT_LE(*std::max_element(received.counts.begin(), received.counts.end()), 4096u);
        // The end stays the end.
        std::uint8_t more[16];
        const auto again = readUrl(url.get(), more);
        ASSERT_TRUE(again);
        EXPECT_EQ(again.value(), 0u);
    }
}

TEST_F(HttpClient, AReadReturnsWhatHasArrivedWithoutWaitingForMore)
{
    // Half the answer, then silence: the half is there to be read long before the stall ends
    // the transfer.
    const std::string answer = patternOfSize(20000);
    server_.serve("/stall", {200, answer, Delivery::Stall});
    startServer();
    const UniqueHttpHandle client(openHttpClient("Halvoran Updater", {5, 5}));
    const auto started = std::chrono::steady_clock::now();
    const auto opened = openUrl(client.get(), server_.url("/stall"));
    ASSERT_TRUE(opened) << opened.error.description;
    const UniqueHttpHandle url(opened.handle);
    std::string body;
    std::vector<std::uint8_t> buffer(4096);
    while (body.size() < answer.size() / 2) {
        const auto read = readUrl(url.get(), buffer);
        ASSERT_TRUE(read && read.value() > 0) << "after " << body.size() << " bytes";
        body.append(reinterpret_cast<const char*>(buffer.data()), read.value());
    }
    EXPECT_EQ(body, answer.substr(0, answer.size() / 2));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500))
        << "a read waited for more than had arrived";
}

TEST_F(HttpClient, AnAnswerThatCrawlsEndsByTheDeadlineOrTheLeastRate)
{
    // A byte every 20 ms: never a stall, and each whole answer would take over 6 s.
    const auto crawling = [](Delivery delivery) {
        CannedAnswer made(200, patternOfSize(delivery == Delivery::SlowHead ? 10 : 300), delivery);
        made.slowPiece = 1;
        made.slowPause = std::chrono::milliseconds(20);
        if (delivery == Delivery::SlowHead) {
            for (int line = 0; line < 8; ++line) {
                made.headers.push_back("X-Filler-" + std::to_string(line) + ": " + patternOfSize(20));
            }
        }
        return made;
    };
    struct Case {
        const char* path;
        CannedAnswer answer;
        HttpTimeouts timeouts;
        const char* reason;
        // WinINet keeps the head to itself until it is whole, so only the deadline tells.
        bool winInetTells = true;
    };
    const Case cases[] = {
        {"/head-past-the-deadline", crawling(Delivery::SlowHead), {5, 5, 1, 1}, "deadline"},
        {"/body-past-the-deadline", crawling(Delivery::Slow), {5, 5, 1, 1}, "deadline"},
        {"/head-below-the-least-rate", crawling(Delivery::SlowHead), {5, 2, 60, 1000}, "least rate", false},
        {"/body-below-the-least-rate", crawling(Delivery::Slow), {5, 2, 60, 1000}, "least rate"},
    };
    for (const auto& c : cases) {
        server_.serve(c.path, c.answer);
    }
    startServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
#ifdef _WIN32
        if (!c.winInetTells) {
            continue;
        }
#endif
        const UniqueHttpHandle client(openHttpClient("Halvoran Updater", c.timeouts));
        const auto started = std::chrono::steady_clock::now();
        const auto opened = openUrl(client.get(), server_.url(c.path));
        std::string reason = opened.error.description;
        if (opened) {
            const UniqueHttpHandle url(opened.handle);
            const Received received = readToEnd(url.get());
            ASSERT_TRUE(received.failure) << "taken as whole: " << received.body.size() << " bytes";
            EXPECT_TRUE(c.answer.body.starts_with(received.body)) << "what came before the end is delivered";
            reason = *received.failure;
        } else {
            EXPECT_EQ(opened.failure, HttpFailure::TooSlow) << opened.error.description;
        }
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    }
}

TEST_F(HttpClient, TheCallerKeepsOnWhileACallWaits)
{
    CannedAnswer slowHead(200, "the body", Delivery::SlowHead);
    slowHead.slowPause = std::chrono::milliseconds(5);
    CannedAnswer slowBody(200, "12345", Delivery::Slow);
    slowBody.slowPiece = 1;
    slowBody.slowPause = std::chrono::milliseconds(300);
    server_.serve("/slow-head", slowHead);
    server_.serve("/slow-body", slowBody);
    startServer();

    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> moments;
    const HttpWaiting keepOn = [&moments] { moments.push_back(Clock::now()); };
    // The longest time the caller had no word, within one call that began at `from`.
    const auto longestSilence = [&moments](Clock::time_point from) {
        Clock::duration longest{};
        for (const auto moment : moments) {
            longest = std::max(longest, moment - from);
            from = moment;
        }
        return std::max(longest, Clock::now() - from);
    };
    // Allows for a loaded machine; without the calls, the head alone is half a second of silence
    // and every byte of the body 300 ms.
    const auto bound = std::chrono::milliseconds(3 * kHttpWaitingIntervalMs);

    auto from = Clock::now();
    const auto opened = openUrl(client_.get(), server_.url("/slow-head"), keepOn);
    ASSERT_TRUE(opened) << opened.error.description;
    closeHttpHandle(opened.handle);
    EXPECT_FALSE(moments.empty()) << "never called while the head came";
    EXPECT_LE(longestSilence(from), bound);

    const auto second = openUrl(client_.get(), server_.url("/slow-body"));
    ASSERT_TRUE(second) << second.error.description;
    const UniqueHttpHandle url(second.handle);
    std::string body;
    std::uint8_t buffer[4096];
    for (;;) {
        moments.clear();
        from = Clock::now();
        const auto read = readUrl(url.get(), buffer, keepOn);
        ASSERT_TRUE(read) << read.error();
        EXPECT_LE(longestSilence(from), bound) << "in the read after " << body.size() << " bytes";
        if (read.value() == 0) {
            break;
        }
        body.append(reinterpret_cast<const char*>(buffer), read.value());
    }
    EXPECT_EQ(body, "12345");
}

TEST_F(HttpClient, AnAnswerFarLargerThanAReadArrivesWhole)
{
    // Several times what the client lets wait unread, so that it holds the transfer back and
    // lets it go on again many times over.
    const std::string answer = patternOfSize(5 * 1024 * 1024 + 7);
    server_.serve("/large", {200, answer});
    startServer();
    const auto opened = openUrl(client_.get(), server_.url("/large"));
    ASSERT_TRUE(opened) << opened.error.description;
    const UniqueHttpHandle url(opened.handle);
    const Received received = readToEnd(url.get());
    EXPECT_FALSE(received.failure);
    EXPECT_TRUE(received.body == answer) << "received " << received.body.size() << " bytes";
    ASSERT_FALSE(received.counts.empty());
    EXPECT_LE(*std::max_element(received.counts.begin(), received.counts.end()), 4096u);
}

TEST_F(HttpClient, ASlowAnswerIsNotAStalledOne)
{
    // Longer in all than the stall time-out, never silent for as long.
    CannedAnswer trickle(200, patternOfSize(5000), Delivery::Slow);
    trickle.slowPiece = 1000;
    trickle.slowPause = std::chrono::milliseconds(300);
    server_.serve("/trickle", trickle);
    startServer();
    const UniqueHttpHandle client(openHttpClient("Halvoran Updater", {5, 1}));
    const auto opened = openUrl(client.get(), server_.url("/trickle"));
    ASSERT_TRUE(opened) << opened.error.description;
    const UniqueHttpHandle url(opened.handle);
    const Received received = readToEnd(url.get());
    EXPECT_FALSE(received.failure) << *received.failure;
    EXPECT_EQ(received.body.size(), 5000u);
}

TEST_F(HttpClient, ErrorStatusesAreAnswersToRead)
{
    server_.serve("/broken", {500, "<html><body>Internal error</body></html>"});
    startServer();
    struct Case {
        const char* path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/nothing-here", 404, "Not found\r\n"},
        {"/broken", 500, "<html><body>Internal error</body></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto opened = openUrl(client_.get(), server_.url(c.path));
        ASSERT_TRUE(opened) << opened.error.description;
        const UniqueHttpHandle url(opened.handle);
        EXPECT_EQ(httpStatus(url.get()), c.status);
        const Received received = readToEnd(url.get());
        EXPECT_FALSE(received.failure);
        EXPECT_EQ(received.body, c.body);
    }
}

TEST_F(HttpClient, SendsTheAgentAndAsksEveryCacheOnTheWayToStayOut)
{
    server_.serve("/check", {200, "1\r\n"});
    startServer();
    const auto opened = openUrl(client_.get(), server_.url("/check?s=12A0523"));
    ASSERT_TRUE(opened) << opened.error.description;
    closeHttpHandle(opened.handle);

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& head = requests[0];
    EXPECT_TRUE(head.starts_with("GET /check?s=12A0523 HTTP/1.1\r\n")) << head;
    EXPECT_EQ(testsupport::headerValue(head, "User-Agent"), "Halvoran Updater") << head;
    EXPECT_EQ(testsupport::headerValue(head, "Pragma"), "no-cache") << head;
#ifndef _WIN32
    // WinINet's no-cache flags say it with Pragma alone, which a cache takes as this.
    EXPECT_EQ(testsupport::headerValue(head, "Cache-Control"), "no-cache") << head;
#endif
}

TEST_F(HttpClient, FollowsRedirectsToTheFinalAnswer)
{
    CannedAnswer moved(302);
    moved.headers = {"Location: /final"};
    server_.serve("/moved", moved);
    server_.serve("/final", {200, "the final answer"});
    startServer();
    const auto opened = openUrl(client_.get(), server_.url("/moved"));
    ASSERT_TRUE(opened) << opened.error.description;
    const UniqueHttpHandle url(opened.handle);
    EXPECT_EQ(httpStatus(url.get()), 200);
    EXPECT_EQ(readToEnd(url.get()).body, "the final answer");
}

TEST_F(HttpClient, FollowsARedirectToHttpsButNeverOneFromHttpsToPlainHttp)
{
#ifndef _WIN32
    // Followed: the TLS failure shows the client went on to the https address. (WinINet has
    // its own rules for this step.)
    startServer();
    CannedAnswer upgrade(302);
    upgrade.headers = {"Location: https://127.0.0.1:" + std::to_string(server_.port()) + "/final"};
    server_.serve("/upgrade", upgrade);
    const auto opened = openUrl(client_.get(), server_.url("/upgrade"));
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.failure, HttpFailure::Tls) << opened.error.description;
#endif

    // The test server speaks no TLS, so the refusal itself is shown by the rule it follows.
    struct Case {
        const char* from;
        const char* location;
        bool downgrade;
    };
    const Case cases[] = {
        {"https://a.example/x", "http://a.example/y", true},
        {"https://a.example/x", "HTTP://a.example/y", true},
        {"HTTPS://a.example/x", " http://a.example/y", true},
        {"https://a.example/x", "http:/y", true},
        {"https://a.example/x", "\fhttp://a.example/y", true}, // URL parsers drop control bytes in front
        {"https://a.example/x", "\vhttp://a.example/y", true},
        {"https://a.example/x", "ht\ttp://a.example/y", true}, // ... and tabs anywhere
        {"https://a.example/x", "ftp://a.example/y", true},
        {"https://a.example/x", "https://b.example/y", false},
        {"https://a.example/x", "/y", false},
        {"https://a.example/x", "//b.example/y", false},
        {"https://a.example/x", "a/b:c", false}, // a relative path, whose colon names no scheme
        {"https://a.example/x", "./y:z", false},
        {"http://a.example/x", "http://b.example/y", false},
        {"http://a.example/x", "https://b.example/y", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isHttpsDowngrade(c.from, c.location), c.downgrade) << c.from << " to " << c.location;
    }
}

TEST(HttpAddress, ADetailNamesTheAddressWithoutItsSecrets)
{
    struct Case {
        const char* reason;
        std::string url;
        std::string shown;
    };
    const Case cases[] = {
        {"the query carries the token", "http://h.example:81/a/Check.cfm?z=TOKEN&s=1",
         "http://h.example:81/a/Check.cfm"},
        {"a fragment too", "https://h.example/a#z=TOKEN", "https://h.example/a"},
        {"user and password", "http://support:s3cret@h.example/a?z=1", "http://h.example/a"},
        {"an @ in the path is no user", "http://h.example/a@b", "http://h.example/a@b"},
        {"control bytes and quotes", "http://h.example/\x1b[31m\"x", "http://h.example/?[31m?x"},
        {"no scheme", "user@h.example/a", "user@h.example/a"},
        {"bounded", "http://h.example/" + std::string(300, 'a'), "http://h.example/" + std::string(183, 'a') + "..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(addressForDetail(c.url), c.shown) << c.reason;
    }
}

TEST_F(HttpClient, AnOpenFailsWhenNoAnswerCanBeHad)
{
    server_.serve("/silence", {200, "", Delivery::Nothing});
    startServer();
    const testsupport::UnansweredPort unanswered;
    struct Case {
        const char* reason;
        std::string url;
        HttpFailure failure;
    };
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()) + "/",
         HttpFailure::CannotConnect},
        {"never accepted", "http://127.0.0.1:" + std::to_string(unanswered.port) + "/", HttpFailure::ConnectTimedOut},
        {"TLS to a plain server", "https://127.0.0.1:" + std::to_string(server_.port()) + "/", HttpFailure::Tls},
        {"closed without a word", server_.url("/silence"), HttpFailure::Cut},
        {"not HTTP", "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/", HttpFailure::Other},
    };
    const UniqueHttpHandle client(openHttpClient("Halvoran Updater", {1, 5}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto opened = openUrl(client.get(), c.url);
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.failure, c.failure) << opened.error.description;
        EXPECT_FALSE(opened.error.description.empty());
    }
}

TEST_F(HttpClient, AnAnswerThatBreaksOffDeliversWhatCameAndThenFails)
{
    const std::string answer = patternOfSize(20000);
    server_.serve("/cut", {200, answer, Delivery::Cut});
    server_.serve("/reset", {200, answer, Delivery::Reset});
    server_.serve("/stall", {200, answer, Delivery::Stall});
    startServer();
    const UniqueHttpHandle client(openHttpClient("Halvoran Updater", {5, 1}));
    for (const char* path : {"/cut", "/reset", "/stall"}) {
        SCOPED_TRACE(path);
        // The headers are in before the break, so the open itself succeeds.
        const auto opened = openUrl(client.get(), server_.url(path));
        ASSERT_TRUE(opened) << opened.error.description;
        const UniqueHttpHandle url(opened.handle);
        const Received received = readToEnd(url.get());
        EXPECT_EQ(received.body, answer.substr(0, answer.size() / 2));
        ASSERT_TRUE(received.failure);
        // Failing stays failing.
        std::uint8_t more[16];
        EXPECT_FALSE(readUrl(url.get(), more));
    }
}

#ifndef _WIN32
// libcurl keeps every trailer line in memory and bounds none: the client bounds them.
TEST_F(HttpClient, AnAnswerWhoseTrailerNeverEndsFailsForItsHeaderLines)
{
    CannedAnswer flood(200, "1,2,3\r\n", Delivery::EndlessTrailer);
    flood.framing = Framing::Chunked;
    server_.serve("/trailer", flood);
    startServer();
    const UniqueHttpHandle client(openHttpClient("Halvoran Updater", {5, 20, 20, 1}));
    const auto opened = openUrl(client.get(), server_.url("/trailer"));
    ASSERT_TRUE(opened) << opened.error.description;
    const UniqueHttpHandle url(opened.handle);
    const Received received = readToEnd(url.get());
    ASSERT_TRUE(received.failure) << "taken as whole";
    EXPECT_NE(received.failure->find("header lines"), std::string::npos) << *received.failure;
}
#endif

TEST_F(HttpClient, OnlyABodyWhoseEndIsKnownIsWhole)
{
    // Whole lines, so that half of it also looks like a whole answer.
    std::string answer;
    for (int line = 0; line < 40; ++line) {
        answer += "1,2,3,4,5,6,7,8,9,10,11,12,13\r\n";
    }
    const std::string half = answer.substr(0, answer.size() / 2);
    const auto canned = [&](std::string body, Delivery delivery, Framing framing,
                            std::optional<std::size_t> announced = std::nullopt, int status = 200) {
        CannedAnswer made(status, std::move(body), delivery);
        made.framing = framing;
        made.announcedLength = announced;
        return made;
    };
    // What libcurl also takes for a status line must not pass for a protocol that frames bodies.
    const auto claiming = [&](const char* version) {
        CannedAnswer made = canned(answer, Delivery::Cut, Framing::Close);
        made.version = version;
        return made;
    };
    CannedAnswer lateExtra =
        canned(answer + "9,9,9,9,9,9,9,9,9,9,9,9,9\r\n", Delivery::Slow, Framing::Length, answer.size());
    lateExtra.slowPiece = answer.size();
    lateExtra.slowPause = std::chrono::milliseconds(50);
    struct Case {
        const char* path;
        CannedAnswer answer;
        bool whole;
        // WinINet stops at the announced length and never sees beyond, and Wine's ends a chunked
        // body cut short as if it were whole.
        bool winInetTells = true;
    };
    const Case cases[] = {
        {"/exact-length", canned(answer, Delivery::Whole, Framing::Length), true},
        {"/empty-with-length", canned("", Delivery::Whole, Framing::Length), true},
        {"/chunked", canned(answer, Delivery::Whole, Framing::Chunked), true},
        {"/chunked-cut", canned(answer, Delivery::Cut, Framing::Chunked), false, false},
        {"/length-cut", canned(answer, Delivery::Cut, Framing::Length), false},
        {"/unframed-cut", canned(answer, Delivery::Cut, Framing::Close), false},
        {"/unframed-complete", canned(answer, Delivery::Whole, Framing::Close), false},
        {"/announces-half", canned(answer, Delivery::Whole, Framing::Length, half.size()), false, false},
        {"/more-than-announced",
         canned(answer + "9,9,9,9,9,9,9,9,9,9,9,9,9\r\n", Delivery::Whole, Framing::Length, answer.size()), false,
         false},
        // The extra comes in a later piece of its own, after the announced length is all in.
        {"/more-after-a-pause", lateExtra, false, false},
        {"/unframed-cut-lower-case-status", claiming("http/1.1"), false},
        // libcurl takes a 101 it did not ask for as the final answer, and what follows as its body.
        {"/switching-protocols-then-cut", canned(answer, Delivery::Cut, Framing::Close, std::nullopt, 101), false},
        {"/unframed-cut-claiming-http-2", claiming("HTTP/2"), false},
    };
    for (const auto& c : cases) {
        server_.serve(c.path, c.answer);
    }
    startServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
#ifdef _WIN32
        if (!c.winInetTells) {
            continue;
        }
#endif
        const auto opened = openUrl(client_.get(), server_.url(c.path));
        if (!opened) {
            // Refused before any of it could be read: never whole either.
            EXPECT_FALSE(c.whole) << opened.error.description;
            continue;
        }
        const UniqueHttpHandle url(opened.handle);
        const Received received = readToEnd(url.get());
        if (c.whole) {
            EXPECT_FALSE(received.failure) << *received.failure;
            EXPECT_EQ(received.body, c.answer.body);
            continue;
        }
        if (!received.failure) {
            ADD_FAILURE() << "taken as whole: " << received.body.size() << " bytes";
            continue;
        }
        EXPECT_FALSE(received.failure->empty());
        std::uint8_t more[16];
        EXPECT_FALSE(readUrl(url.get(), more)) << "failing stays failing";
    }
}

#ifdef _WIN32
// A program that waits for a unit never downloads: WinINet comes with the first client.
TEST(HttpLoading, WinInetIsMappedFromTheFirstClientOnly)
{
    EXPECT_EQ(GetModuleHandleW(L"wininet.dll"), nullptr);
    const UniqueHttpHandle client(openHttpClient("Halvoran Updater"));
    ASSERT_TRUE(client);
    EXPECT_NE(GetModuleHandleW(L"wininet.dll"), nullptr);
}
#endif

TEST(HttpTimeouts, ComeFromTheEnvironmentWhenSensible)
{
    const char* const names[] = {"HALVORAN_HTTP_CONNECT_TIMEOUT", "HALVORAN_HTTP_STALL_TIMEOUT",
                                 "HALVORAN_HTTP_DEADLINE", "HALVORAN_HTTP_MIN_RATE"};
    const auto fields = [](const HttpTimeouts& t) {
        return std::vector<int>{t.connectSeconds, t.stallSeconds, t.deadlineSeconds, t.leastBytesPerSecond};
    };
    const std::vector<int> defaults = fields(HttpTimeouts{});
    EXPECT_EQ(defaults, (std::vector<int>{30, 60, 600, 100}));
    struct Case {
        const char* value; // null: unset
        bool taken;
    };
    const Case cases[] = {{nullptr, false}, {"7", true}, {"0", false}, {"-3", false}, {"soon", false}, {"5s", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        for (const char* name : names) {
            if (c.value) {
                setenv(name, c.value, 1);
            } else {
                unsetenv(name);
            }
        }
        EXPECT_EQ(fields(httpTimeoutsFromEnvironment()), c.taken ? std::vector<int>(4, 7) : defaults);
    }
    for (const char* name : names) {
        unsetenv(name);
    }
}

TEST_F(HttpClient, HandlesAreCheckedAndLiveOnTheirOwn)
{
    // Still on its way when the client goes.
    CannedAnswer slow(200, "still here\r\n", Delivery::Slow);
    slow.slowPiece = 4;
    slow.slowPause = std::chrono::milliseconds(50);
    server_.serve("/here", slow);
    startServer();
    HttpHandle client = openHttpClient("Halvoran Updater", kQuick);
    ASSERT_NE(client, kNoHttpHandle);
    const auto opened = openUrl(client, server_.url("/here"));
    ASSERT_TRUE(opened) << opened.error.description;

    // A URL outlives its client.
    EXPECT_TRUE(closeHttpHandle(client));
    EXPECT_FALSE(closeHttpHandle(client));
    EXPECT_EQ(readToEnd(opened.handle).body, "still here\r\n");

    std::uint8_t buffer[16];
    EXPECT_FALSE(readUrl(client, buffer)) << "a client is not a URL";
    EXPECT_FALSE(openUrl(opened.handle, server_.url("/here"))) << "a URL is not a client";
    EXPECT_TRUE(closeHttpHandle(opened.handle));
    EXPECT_FALSE(readUrl(opened.handle, buffer));
}

} // namespace
