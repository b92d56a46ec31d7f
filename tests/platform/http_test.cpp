// The HTTP client against the reference update server: what a reader gets, what goes out, and
// how each way of failing shows.

#include "platform/http.h"

#include "update_server.h"

#include "loopback_ports.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

namespace fs = std::filesystem;

constexpr char kSerial[] = "12A0523";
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
    void SetUp() override
    {
        ::setenv("no_proxy", "127.0.0.1", 1);
        char pattern[] = "/tmp/halvoran-http-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / "answers");
    }
    void TearDown() override
    {
        server_.reset();
        fs::remove_all(root_);
    }

    void startServer(updateserver::ServerOptions options = {})
    {
        options.salt = "a-salt-for-the-http-test";
        options.answers.folder = (root_ / "answers").string();
        options.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        };
        server_ = std::make_unique<updateserver::UpdateServer>(std::move(options));
        std::string reason;
        ASSERT_TRUE(server_->start(&reason)) << reason;
    }

    void writeAnswer(const std::string& body)
    {
        std::ofstream(root_ / "answers" / (std::string(kSerial) + ".txt"), std::ios::binary) << body;
    }

    std::vector<std::string> log()
    {
        std::lock_guard lock(logMutex_);
        return log_;
    }

    fs::path root_;
    std::unique_ptr<updateserver::UpdateServer> server_;
    UniqueHttpHandle client_{openHttpClient("Halvoran Updater", kQuick)};

private:
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(HttpClient, ReadsFillTheBufferHoweverTheAnswerArrives)
{
    updateserver::ServerOptions options;
    options.slowPiece = 1000;
    options.slowPause = std::chrono::milliseconds(2);
    startServer(options);
    const std::string answer = patternOfSize(10000);
    writeAnswer(answer);

    for (const char* extra : {"", "&fault=slow"}) {
        SCOPED_TRACE(extra);
        const auto opened = openUrl(client_.get(), server_->requestUrl(kSerial, extra));
        ASSERT_TRUE(opened) << opened.reason;
        const UniqueHttpHandle url(opened.handle);
        const Received received = readToEnd(url.get());
        EXPECT_EQ(received.counts, (std::vector<std::uint32_t>{4096, 4096, 1808}));
        EXPECT_EQ(received.body, answer);
        EXPECT_FALSE(received.failure);
        // The end stays the end.
        std::uint8_t more[16];
        const auto again = readUrl(url.get(), more);
        ASSERT_TRUE(again);
        EXPECT_EQ(again.value(), 0u);
    }
}

TEST_F(HttpClient, AnAnswerFarLargerThanAReadArrivesWhole)
{
    // Several times what the client lets wait unread, so that it holds the transfer back and
    // lets it go on again many times over.
    startServer();
    const std::string answer = patternOfSize(5 * 1024 * 1024 + 7);
    writeAnswer(answer);
    const auto opened = openUrl(client_.get(), server_->requestUrl(kSerial));
    ASSERT_TRUE(opened) << opened.reason;
    const UniqueHttpHandle url(opened.handle);
    const Received received = readToEnd(url.get());
    EXPECT_FALSE(received.failure);
    EXPECT_TRUE(received.body == answer) << "received " << received.body.size() << " bytes";
    ASSERT_FALSE(received.counts.empty());
    EXPECT_EQ(std::count(received.counts.begin(), received.counts.end(), 4096u), std::ptrdiff_t(received.counts.size() - 1));
    EXPECT_EQ(received.counts.back(), answer.size() % 4096);
}

TEST_F(HttpClient, ErrorStatusesAreAnswersToRead)
{
    startServer();
    struct Case {
        const char* reason;
        std::string url;
        int status;
        std::string bodyStart;
    };
    const Case cases[] = {
        {"no such page", server_->address() + "/nothing-here", 404, "Not found"},
        {"server error page", server_->requestUrl(kSerial, "&fault=html"), 500, "<html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto opened = openUrl(client_.get(), c.url);
        ASSERT_TRUE(opened) << opened.reason;
        const UniqueHttpHandle url(opened.handle);
        EXPECT_EQ(httpStatus(url.get()), c.status);
        const Received received = readToEnd(url.get());
        EXPECT_FALSE(received.failure);
        EXPECT_TRUE(received.body.starts_with(c.bodyStart)) << received.body;
    }
}

TEST_F(HttpClient, SendsTheAgentAndAsksEveryCacheOnTheWayToStayOut)
{
    startServer();
    writeAnswer("1\r\n");
    const auto opened = openUrl(client_.get(), server_->requestUrl(kSerial));
    ASSERT_TRUE(opened) << opened.reason;
    closeHttpHandle(opened.handle);

    const auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("agent=\"Halvoran Updater\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("cache-control=\"no-cache\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("pragma=\"no-cache\""), std::string::npos) << lines[0];
}

TEST_F(HttpClient, FollowsRedirectsToTheFinalAnswer)
{
    httplib::Server redirecting;
    redirecting.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/final", 302);
    });
    redirecting.Get("/final", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("the final answer", "text/plain");
    });
    const int port = redirecting.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { redirecting.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!redirecting.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }

    {
        const auto opened = openUrl(client_.get(), "http://127.0.0.1:" + std::to_string(port) + "/moved");
        EXPECT_TRUE(opened) << opened.reason;
        const UniqueHttpHandle url(opened.handle);
        EXPECT_EQ(httpStatus(url.get()), 200);
        EXPECT_EQ(readToEnd(url.get()).body, "the final answer");
    }
    redirecting.stop();
    serving.join();
}

TEST_F(HttpClient, AnOpenFailsWhenNoAnswerCanBeHad)
{
    startServer();
    const testsupport::UnansweredPort unanswered;
    struct Case {
        const char* reason;
        std::string url;
        HttpFailure failure;
    };
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()) + "/", HttpFailure::CannotConnect},
        {"never accepted", "http://127.0.0.1:" + std::to_string(unanswered.port) + "/", HttpFailure::ConnectTimedOut},
        {"TLS to a plain server", "https://127.0.0.1:" + std::to_string(server_->port()) + "/", HttpFailure::Tls},
    };
    const UniqueHttpHandle client(openHttpClient("Halvoran Updater", {1, 5}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto opened = openUrl(client.get(), c.url);
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.failure, c.failure) << opened.reason;
        EXPECT_FALSE(opened.reason.empty());
    }
}

TEST_F(HttpClient, AnAnswerThatBreaksOffDeliversWhatCameAndThenFails)
{
    startServer();
    const std::string answer = patternOfSize(20000);
    writeAnswer(answer);
    const UniqueHttpHandle client(openHttpClient("Halvoran Updater", {5, 1}));
    for (const char* fault : {"&fault=cut", "&fault=stall"}) {
        SCOPED_TRACE(fault);
        // The headers are in before the break, so the open itself succeeds.
        const auto opened = openUrl(client.get(), server_->requestUrl(kSerial, fault));
        ASSERT_TRUE(opened) << opened.reason;
        const UniqueHttpHandle url(opened.handle);
        const Received received = readToEnd(url.get());
        EXPECT_EQ(received.body, answer.substr(0, answer.size() / 2));
        ASSERT_TRUE(received.failure);
        // Failing stays failing.
        std::uint8_t more[16];
        EXPECT_FALSE(readUrl(url.get(), more));
    }
}

TEST(HttpTimeouts, ComeFromTheEnvironmentWhenSensible)
{
    struct Case {
        const char* value; // null: unset
        int seconds;
    };
    const Case cases[] = {{nullptr, 60}, {"7", 7}, {"0", 60}, {"-3", 60}, {"soon", 60}, {"5s", 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value) {
            ::setenv("HALVORAN_HTTP_STALL_TIMEOUT", c.value, 1);
            ::setenv("HALVORAN_HTTP_CONNECT_TIMEOUT", c.value, 1);
        } else {
            ::unsetenv("HALVORAN_HTTP_STALL_TIMEOUT");
            ::unsetenv("HALVORAN_HTTP_CONNECT_TIMEOUT");
        }
        const HttpTimeouts timeouts = httpTimeoutsFromEnvironment();
        EXPECT_EQ(timeouts.stallSeconds, c.seconds);
        EXPECT_EQ(timeouts.connectSeconds, c.seconds == 60 ? 30 : c.seconds);
    }
    ::unsetenv("HALVORAN_HTTP_STALL_TIMEOUT");
    ::unsetenv("HALVORAN_HTTP_CONNECT_TIMEOUT");
}

TEST_F(HttpClient, HandlesAreCheckedAndLiveOnTheirOwn)
{
    startServer();
    writeAnswer("still here\r\n");
    HttpHandle client = openHttpClient("Halvoran Updater", kQuick);
    ASSERT_NE(client, kNoHttpHandle);
    const auto opened = openUrl(client, server_->requestUrl(kSerial));
    ASSERT_TRUE(opened) << opened.reason;

    // A URL outlives its client.
    EXPECT_TRUE(closeHttpHandle(client));
    EXPECT_FALSE(closeHttpHandle(client));
    EXPECT_EQ(readToEnd(opened.handle).body, "still here\r\n");

    std::uint8_t buffer[16];
    EXPECT_FALSE(readUrl(client, buffer)) << "a client is not a URL";
    EXPECT_FALSE(openUrl(opened.handle, server_->requestUrl(kSerial))) << "a URL is not a client";
    EXPECT_TRUE(closeHttpHandle(opened.handle));
    EXPECT_FALSE(readUrl(opened.handle, buffer));
}

} // namespace
