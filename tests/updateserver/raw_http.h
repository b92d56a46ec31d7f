#pragma once

// A GET written and read on a bare socket, so that a test sees exactly what the server sends:
// the announced length, the bytes that follow it, whether the connection closed, and in how
// many pieces the body came.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rawhttp {

struct Exchange {
    int status = 0;
    std::optional<std::size_t> contentLength;
    std::string headers;
    std::string body;
    bool closed = false; // the server closed the connection
    int bodyPieces = 0;  // reads that brought body bytes
};

class Connection {
public:
    explicit Connection(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends the request with "Connection: close", so that a whole answer ends with the close.
    bool send(const std::string& target)
    {
        std::string request = "GET ";
        request += target;
        request += " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        return connected_ && ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    }

    // Hands over each piece as it comes, head included, until the server closes, the piece
    // is refused, or the server has been silent for `quiet`; true when the server closed.
    template <typename Take>
    bool stream(Take take, std::chrono::milliseconds quiet)
    {
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(quiet.count())) <= 0) {
                return false;
            }
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return true;
            }
            if (!take(std::string_view(buffer, static_cast<std::size_t>(n)))) {
                return false;
            }
        }
    }

    // Reads until the server closes, or until it has been silent for `quiet`.
    void receive(Exchange& exchange, std::chrono::milliseconds quiet)
    {
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(quiet.count())) <= 0) {
                break;
            }
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                exchange.closed = true;
                break;
            }
            raw_.append(buffer, static_cast<std::size_t>(n));
            const std::size_t before = exchange.body.size();
            parse(exchange);
            if (exchange.body.size() > before) {
                ++exchange.bodyPieces;
            }
        }
    }

private:
    void parse(Exchange& exchange)
    {
        const auto end = raw_.find("\r\n\r\n");
        if (end == std::string::npos) {
            return;
        }
        exchange.headers = raw_.substr(0, end + 2);
        exchange.body = raw_.substr(end + 4);
        if (exchange.headers.starts_with("HTTP/1.1 ")) {
            exchange.status = std::stoi(exchange.headers.substr(9, 3));
        }
        const auto length = exchange.headers.find("Content-Length: ");
        if (length != std::string::npos) {
            exchange.contentLength = std::stoul(exchange.headers.substr(length + 16));
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string raw_;
};

// One whole exchange; `bound` only limits how long a broken server can hold the test.
inline Exchange get(std::uint16_t port, const std::string& target,
                    std::chrono::milliseconds bound = std::chrono::seconds(5))
{
    Exchange exchange;
    Connection connection(port);
    if (connection.send(target)) {
        connection.receive(exchange, bound);
    }
    return exchange;
}

} // namespace rawhttp
