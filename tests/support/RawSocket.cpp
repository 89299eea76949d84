#include "support/RawSocket.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace vantrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on fd; false at the deadline or on a poll error.
bool ready(int fd, short events, Clock::time_point end) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int n = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
}

int connectTo(const std::string& host, int port, Clock::time_point end) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int error = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0 ? 0 : errno;
    if (error == EINPROGRESS && ready(fd, POLLOUT, end)) {
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    if (error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Status and headers of an answer head (without the blank line).
HttpResponse parseHead(const std::string& head) {
    HttpResponse response;
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    const std::size_t space = statusLine.find(' ');
    if (space != std::string::npos) {
        response.status = std::atoi(statusLine.c_str() + space + 1);
    }
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::size_t value = line.find_first_not_of(' ', colon + 1);
            response.headers[lower(line.substr(0, colon))] =
                value == std::string::npos ? "" : line.substr(value);
        }
    }
    return response;
}

}  // namespace

RawSocket::RawSocket(const std::string& host, int port, std::chrono::milliseconds timeout)
    : fd_(connectTo(host, port, Clock::now() + timeout)) {}

RawSocket::~RawSocket() {
    close();
}

RawSocket::RawSocket(RawSocket&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)) {
    other.fd_ = -1;
}

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        pending_ = std::move(other.pending_);
        other.fd_ = -1;
    }
    return *this;
}

void RawSocket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::size_t RawSocket::send(const std::string& bytes, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    std::size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!ready(fd_, POLLOUT, end)) {
                break;
            }
        } else {
            break;
        }
    }
    return sent;
}

HttpResponse RawSocket::readResponse(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    std::size_t total = std::string::npos;
    HttpResponse response;
    while (fd_ >= 0) {
        if (headEnd == std::string::npos &&
            (headEnd = pending_.find("\r\n\r\n")) != std::string::npos) {
            response = parseHead(pending_.substr(0, headEnd));
            const auto length = response.headers.find("content-length");
            total =
                headEnd + 4 + (length == response.headers.end() ? 0 : std::stoul(length->second));
        }
        if (total != std::string::npos && pending_.size() >= total) {
            response.body = pending_.substr(headEnd + 4, total - headEnd - 4);
            pending_.erase(0, total);
            return response;
        }
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!ready(fd_, POLLIN, end)) {
                break;
            }
        } else {
            break;
        }
    }
    return HttpResponse{};
}

bool RawSocket::waitClosed(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    char buffer[16384];
    while (fd_ >= 0) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return true;
        }
        if (n < 0 && !ready(fd_, POLLIN, end)) {
            return false;
        }
    }
    return true;
}

}  // namespace vantrel::test
