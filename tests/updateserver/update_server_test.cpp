// The reference update server as a client meets it on the wire: answers by token and serial
// number, the prefix, each fault, and the log.

#include "update_server.h"

#include "raw_http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace updateserver;

namespace {

namespace fs = std::filesystem;

// Runs the server inside the test process and talks to it over bare sockets, which shows the
// announced length, the bytes and the close separately. A test writes answer files and sets
// options, calls start(), then sends requests with get() or request() and compares what came back.
// query() builds an address from whatever token it is given, so wrong tokens can be sent, while
// request() takes the address the server itself would hand out. Log lines are gathered under a
// lock by a callback into the fixture, so the server has to be gone before the fixture's members
// are.
constexpr char kSalt[] = "Brelloway-Halvoran-2009";
constexpr char kSerial[] = "12A0523";
// Thirteen numbers and a CRLF make one record; the tests of generated and malformed answers count
// in thirteens too.
constexpr char kAnswer[] = "1,2,3,4,5,6,7,8,9,10,11,12,13\r\n";

// The path and query of a full address.
std::string target(const std::string& url)
{
    return url.substr(url.find('/', std::string("http://").size()));
}

std::string query(const std::string& token, const std::string& serial)
{
    std::string text = "/HalvoranCheck.cfm?z=";
    text += token;
    text += "&s=";
    text += serial;
    text += "&b=0.5&o=0";
    return text;
}

// A line end closes a line and does not open another: "a\r\nb\r\n" gives a and b, and empty text
// gives no lines.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        result.push_back(line);
    }
    return result;
}

// The fields stay text, so that a test can find "x" or "256" among them. The lines run together:
// "1,2\r\n3\r\n" gives 1, 2 and 3.
std::vector<std::string> numbersOf(const std::string& text)
{
    std::vector<std::string> numbers;
    for (const auto& line : lines(text)) {
        std::istringstream in(line);
        for (std::string number; std::getline(in, number, ',');) {
            numbers.push_back(number);
        }
    }
    return numbers;
}

// The digest is taken over the serial, then its reverse: 12A0523 is followed by 3250A21 and then
// the salt. Upper case is part of the contract, as the same digest in lower case is answered with
// an error further down.
TEST(RequestToken, IsTheUpperCaseMd5OfTheSerialItsReverseAndTheSalt)
{
    // Digests worked out apart from the server: md5sum, and the digest of "" from RFC 1321.
    EXPECT_EQ(requestToken("12A0523", kSalt), "1E8CBE39554AFE53C5F1154BCC18957B");
    EXPECT_EQ(requestToken("ab", ""), "54A8723466E5D487247F3D93D51C66BC"); // "abba"
    EXPECT_EQ(requestToken("", ""), "D41D8CD98F00B204E9800998ECF8427E");
}

// The server is not started in SetUp(), so that a test can first write its files and choose its
// options. get(), request() and server_ may be used only after start().
class UpdateServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halvoran-updateserver-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / "answers");
        writeAnswer(kSerial, kAnswer);
    }
    void TearDown() override
    {
        // The server goes first: its log callback uses logMutex_ and log_, which are declared
        // after server_ and would be destroyed before it, and its answers lie in the folder
        // removed next.
        server_.reset();
        fs::remove_all(root_);
    }

    // The salt, the folder and the log are always replaced by the fixture's own; the other options
    // stay as the caller set them. A failed assertion in here leaves only this function, not the
    // test that called it.
    void start(ServerOptions options = {})
    {
        options.salt = kSalt;
        options.answers.folder = (root_ / "answers").string();
        options.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        };
        server_ = std::make_unique<UpdateServer>(std::move(options));
        std::string reason;
        ASSERT_TRUE(server_->start(&reason)) << reason;
    }

    // A second call for the same serial replaces the file, which is how tests swap the answer
    // written by SetUp().
    void writeAnswer(const std::string& serial, const std::string& body)
    {
        std::ofstream(root_ / "answers" / (serial + ".txt"), std::ios::binary) << body;
    }

    // The path is sent as given, without the server's prefix. request() below includes the prefix,
    // because it starts from the server's own address.
    rawhttp::Exchange get(const std::string& path) { return rawhttp::get(server_->port(), path); }
    rawhttp::Exchange request(const std::string& serial, const std::string& extra = {})
    {
        return get(target(server_->requestUrl(serial, extra)));
    }

    std::vector<std::string> log()
    {
        // The copy is made under the lock the callback takes, so a test can go through it while
        // the server adds lines.
        std::lock_guard lock(logMutex_);
        return log_;
    }

    fs::path root_;
    std::unique_ptr<UpdateServer> server_;

private:
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(UpdateServerTest, AnswersByTokenAndSerialNumber)
{
    // This file lies one level above the answers. Joined without a check, the serial "../secret"
    // and ".txt" would reach it; that case sends the right token, so only the serial can be what
    // is refused.
    std::ofstream(root_ / "secret.txt") << "not for clients\r\n";
    // %41 is the letter A, so 12%41 must find this file, and its token is made from the decoded
    // 12A.
    writeAnswer("12A", "percent\r\n");
    start();
    struct Case {
        const char* reason;
        std::string path;
        std::string firstLineHolds;
    };
    const Case cases[] = {
        {"right token, known serial", query(requestToken(kSerial, kSalt), kSerial), "1,2,3,4,5,6,7,8,9,10,11,12,13"},
        {"wrong token", query("0123456789ABCDEF0123456789ABCDEF", kSerial), "Error"},
        {"token in lower case", query("1e8cbe39554afe53c5f1154bcc18957b", kSerial), "Error"},
        {"no token", "/HalvoranCheck.cfm?s=12A0523&b=0.5&o=0", "Error"},
        {"another serial's token", query(requestToken("12A0524", kSalt), kSerial), "Error"},
        {"unknown serial", query(requestToken("99Z9999", kSalt), "99Z9999"), "Serial"},
        {"serial reaching out of the folder", query(requestToken("../secret", kSalt), "../secret"), "Serial"},
        {"serial arrives percent-decoded", query(requestToken("12A", kSalt), "12%41"), "percent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto exchange = get(c.path);
        // Refusals come with status 200 as well; the client can tell them only by the text of the
        // first line.
        EXPECT_EQ(exchange.status, 200);
        const auto answer = lines(exchange.body);
        ASSERT_FALSE(answer.empty());
        EXPECT_NE(answer[0].find(c.firstLineHolds), std::string::npos) << exchange.body;
    }
}

TEST_F(UpdateServerTest, GeneratesTheSameRecordsForTheSameSerialNumber)
{
    ServerOptions options;
    options.answers.generateLines = 5;
    start(options);

    const std::string first = request("77B1234").body;
    EXPECT_EQ(request("77B1234").body, first);
    EXPECT_NE(request("77B1235").body, first);
    // Generating is still switched on here, yet the serial with a file gets that file's content.
    EXPECT_EQ(request(kSerial).body, kAnswer) << "a file of its own comes first";

    const auto answerLines = lines(first);
    EXPECT_EQ(answerLines.size(), 5u);
    const auto numbers = numbersOf(first);
    EXPECT_EQ(numbers.size(), 5u * 13);
    for (const auto& number : numbers) {
        // Emptiness and length are tested before std::stoi, which would throw on an empty text or
        // on a number too large for an int.
        EXPECT_TRUE(!number.empty() && number.size() <= 3 && std::stoi(number) <= 255) << number;
    }
}

TEST_F(UpdateServerTest, ListensBehindItsPrefixOnly)
{
    ServerOptions options;
    // Written without a leading slash and with a trailing one on purpose: the address must still
    // end in "/halvoran".
    options.prefix = "halvoran/";
    start(options);
    EXPECT_TRUE(server_->address().ends_with(":" + std::to_string(server_->port()) + "/halvoran"));
    EXPECT_EQ(request(kSerial).body, kAnswer);
    // The token and serial are right, so the 404 comes from the missing prefix alone.
    EXPECT_EQ(get(query(requestToken(kSerial, kSalt), kSerial)).status, 404);
}

TEST_F(UpdateServerTest, FaultsThatReplaceTheAnswer)
{
    start();
    const auto html = request(kSerial, "&fault=html");
    EXPECT_EQ(html.status, 500);
    EXPECT_TRUE(html.body.starts_with("<html>"));

    const auto empty = request(kSerial, "&fault=empty");
    EXPECT_EQ(empty.status, 200);
    // A length announced as 0 is not the same as no length: contentLength would be empty if the
    // header were absent.
    EXPECT_EQ(empty.contentLength, 0u);
    EXPECT_EQ(empty.body, "");

    const auto malformed = request(kSerial, "&fault=malformed");
    EXPECT_EQ(malformed.status, 200);
    // Only the first line is counted here. A client that looks no further than that line would
    // accept this answer.
    EXPECT_EQ(numbersOf(lines(malformed.body).at(0) + "\r\n").size(), 13u) << "a first line that passes";
    const auto numbers = numbersOf(malformed.body);
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), "256"), numbers.end());
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), "x"), numbers.end());
    // A remainder means that at least one line does not have thirteen numbers.
    EXPECT_NE(numbers.size() % 13, 0u);

    EXPECT_EQ(get("/HalvoranCheck.cfm?fault=sideways").status, 400);
}

TEST_F(UpdateServerTest, AServerWideFaultAppliesToEveryAnswer)
{
    ServerOptions options;
    options.fault = Fault::Html;
    start(options);
    EXPECT_EQ(request(kSerial).status, 500);
    // The fault comes before the verdict on the token: a wrong one gets the 500 too, not the usual
    // error text.
    EXPECT_EQ(get(query("WRONG", kSerial)).status, 500);
    EXPECT_EQ(request(kSerial, "&fault=none").body, kAnswer) << "a request's own fault wins";
}

TEST_F(UpdateServerTest, CutAnnouncesTheWholeLengthAndClosesHalfway)
{
    // The body is sent as it is, so it need not be a record; 10000 equal bytes make the half easy
    // to check.
    writeAnswer(kSerial, std::string(10000, '7'));
    start();
    const auto cut = request(kSerial, "&fault=cut");
    EXPECT_EQ(cut.contentLength, 10000u);
    EXPECT_EQ(cut.body, std::string(5000, '7'));
    // The close is what sets this fault apart from a stall, which sends the same half and stays
    // open.
    EXPECT_TRUE(cut.closed);
}

TEST_F(UpdateServerTest, UnframedAndOverlongEndWhatTheyAnnounceOrSendAtALineEndBeforeTheMiddle)
{
    ServerOptions options;
    options.answers.generateLines = 41; // lines of unequal length, so the middle falls inside one
    start(options);
    // The whole answer is fetched first without a fault. The same serial gives the same records,
    // so the faulty answers can be compared with it byte for byte.
    const std::string whole = request("77B1234").body;
    ASSERT_GT(whole.size(), 1000u);
    const std::size_t lineEnd = lineEndNearHalf(whole);
    EXPECT_LE(lineEnd, whole.size() / 2);
    // A line has at most 13 numbers of 3 digits, 12 commas and a CRLF, 39 + 12 + 2 = 53 bytes, so
    // the last line end before the middle is less than 60 away.
    EXPECT_GT(lineEnd + 60, whole.size() / 2) << "the last line end before the middle";
    EXPECT_TRUE(whole.substr(0, lineEnd).ends_with("\r\n"));

    const auto unframed = request("77B1234", "&fault=unframed");
    EXPECT_EQ(unframed.status, 200);
    // With neither a length nor chunks announced, only the close tells the client where the body
    // ends, and it looks like a complete answer.
    EXPECT_FALSE(unframed.contentLength);
    EXPECT_EQ(unframed.headers.find("Transfer-Encoding"), std::string::npos) << unframed.headers;
    EXPECT_EQ(unframed.body, whole.substr(0, lineEnd));
    EXPECT_TRUE(unframed.closed);

    const auto overlong = request("77B1234", "&fault=overlong");
    EXPECT_EQ(overlong.status, 200);
    EXPECT_EQ(overlong.contentLength, lineEnd);
    // The raw client reads until the close and pays no heed to the announced length, so the
    // surplus bytes show up here.
    EXPECT_EQ(overlong.body, whole);
    EXPECT_TRUE(overlong.closed);

    // The text is 5 bytes long and its only line end is at 5, past the middle, so the result is 5
    // / 2 = 2.
    EXPECT_EQ(lineEndNearHalf("1,2\r\n"), 0u + 2) << "no line end before the middle: the middle";
    EXPECT_EQ(lineEndNearHalf(""), 0u);
}

TEST_F(UpdateServerTest, HugeSendsAValidDataAnswerOfSeventyMebibytesWithItsLength)
{
    start();
    rawhttp::Connection connection(server_->port());
    ASSERT_TRUE(connection.send(target(server_->requestUrl(kSerial, "&fault=huge"))));
    // Checked as it streams: held whole, it would be the memory the fault is there to test.
    std::string head;
    bool headDone = false;
    std::string partLine;
    std::uint64_t bodyBytes = 0;
    std::uint64_t lineCount = 0;
    std::string badLine;
    // A line of 13 numbers 0..255 and its CR; by hand, as 1.5 million lines go through here.
    const auto checkLine = [&](const std::string& line) {
        int numbers = 0;
        // Minus one means no digit seen yet, so an empty field between two commas fails the range
        // test.
        int value = -1;
        bool good = line.ends_with('\r');
        for (std::size_t i = 0; good && i + 1 <= line.size(); ++i) {
            // The CR in the last place is read as a comma, which closes the last number: "1,2\r"
            // counts two numbers.
            const char c = i + 1 == line.size() ? ',' : line[i];
            if (c == ',') {
                good = value >= 0 && value <= 255;
                ++numbers;
                value = -1;
            } else if (c >= '0' && c <= '9') {
                // The cap keeps a long run of digits from overflowing, and 1000 is still out of
                // range: 2560 passes through 2, 25 and 256 and stops at 1000.
                value = std::min((value < 0 ? 0 : value * 10) + (c - '0'), 1000);
            } else {
                good = false;
            }
        }
        if ((!good || numbers != 13) && badLine.empty()) {
            badLine = line;
        }
        ++lineCount;
    };
    const auto takeBody = [&](std::string_view piece) {
        bodyBytes += piece.size();
        // A piece may end inside a line, so the rest waits in partLine for the next one: "1,2" and
        // then "3\r\n4" check the line "1,23\r" and keep "4".
        for (std::size_t end; (end = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(end + 1)) {
            partLine.append(piece.substr(0, end));
            checkLine(partLine);
            partLine.clear();
        }
        partLine.append(piece);
    };
    const bool closed = connection.stream(
        [&](std::string_view piece) {
            if (headDone) {
                takeBody(piece);
                return true;
            }
            head.append(piece);
            // The blank line may be split between two pieces, so the search goes over the whole
            // head gathered so far.
            if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) {
                headDone = true;
                // Body bytes that came with the head are copied out before the head is cut,
                // otherwise they would be missing from the count.
                const std::string rest = head.substr(end + 4);
                head.resize(end + 2);
                takeBody(rest);
            }
            return true;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    const auto length = head.find("Content-Length: ");
    ASSERT_NE(length, std::string::npos) << head;
    EXPECT_EQ(std::stoull(head.substr(length + 16)), bodyBytes);
    EXPECT_GE(bodyBytes, 70u * 1024 * 1024);
    EXPECT_LT(bodyBytes, 71u * 1024 * 1024);
    EXPECT_EQ(partLine, "") << "ends with a whole line";
    EXPECT_EQ(badLine, "") << "after " << lineCount << " lines";
    // At 53 bytes or fewer a line, 70 MiB hold more than 1.38 million lines.
    EXPECT_GT(lineCount, 1'000'000u);
    EXPECT_NE(log().back().find("bytes=" + std::to_string(bodyBytes)), std::string::npos) << log().back();
}

TEST_F(UpdateServerTest, SlowSendsTheWholeAnswerInPieces)
{
    writeAnswer(kSerial, std::string(10000, '7'));
    ServerOptions options;
    options.slowPiece = 1000;
    options.slowPause = std::chrono::milliseconds(5);
    start(options);
    const auto slow = request(kSerial, "&fault=slow");
    EXPECT_EQ(slow.contentLength, 10000u);
    EXPECT_EQ(slow.body, std::string(10000, '7'));
    EXPECT_TRUE(slow.closed);
    // TCP may join pieces on the way, so the test asks for more than one and not for all ten.
    EXPECT_GT(slow.bodyPieces, 1);
}

TEST_F(UpdateServerTest, TrickleSendsTheAnswerOneByteAfterEachPause)
{
    writeAnswer(kSerial, std::string(10, '7'));
    ServerOptions options;
    options.trickleInterval = std::chrono::milliseconds(20);
    start(options);
    const auto started = std::chrono::steady_clock::now();
    const auto trickled = request(kSerial, "&fault=trickle");
    // Ten bytes with a pause of 20 ms before each take at least 200 ms. Only the lower limit is
    // tested, as a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 10 * options.trickleInterval);
    EXPECT_EQ(trickled.contentLength, 10u);
    EXPECT_EQ(trickled.body, std::string(10, '7'));
    EXPECT_TRUE(trickled.closed);
    EXPECT_GT(trickled.bodyPieces, 1);
}

TEST_F(UpdateServerTest, StallSendsHalfThenNothingUntilTheServerStops)
{
    writeAnswer(kSerial, std::string(10000, '7'));
    start();
    rawhttp::Connection connection(server_->port());
    ASSERT_TRUE(connection.send(target(server_->requestUrl(kSerial, "&fault=stall"))));
    // The same exchange and connection serve both rounds; the connection keeps the bytes already
    // read, so the second round adds to the first.
    rawhttp::Exchange stalled;
    // Silence cannot be waited for as an event: a short quiet spell stands for it.
    connection.receive(stalled, std::chrono::milliseconds(300));
    EXPECT_EQ(stalled.contentLength, 10000u);
    EXPECT_EQ(stalled.body, std::string(5000, '7'));
    EXPECT_FALSE(stalled.closed);

    // Stopping must end the stalled connection, and without sending the other half: the body below
    // is still 5000 bytes.
    server_->stop();
    connection.receive(stalled, std::chrono::seconds(5));
    EXPECT_TRUE(stalled.closed);
    EXPECT_EQ(stalled.body.size(), 5000u);
}

TEST_F(UpdateServerTest, LogsEachRequestWithoutSaltOrToken)
{
    start();
    request(kSerial);
    get(query("WRONG", kSerial));
    get("/elsewhere");

    const auto lines = log();
    // The count is asserted before the lines are indexed. The requests ran one after another, so
    // the lines stand in the same order.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("serial=12A0523"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("answer=data"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("answer=wrong-token"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("status=404"), std::string::npos) << lines[2];
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(kSalt), std::string::npos) << line;
        // The first request carried this very token and was accepted, so its line is where the
        // token could have appeared.
        EXPECT_EQ(line.find(requestToken(kSerial, kSalt)), std::string::npos) << line;
    }
}

} // namespace
