/*
 * Gives a test a bare TCP connection on which it decides what bytes go out, when sending ends and
 * how the connection is closed. Sending and receiving try the socket first and wait in awaitSocket
 * when it has nothing to offer, up to a deadline fixed at the start of the call. Bytes received
 * beyond one response stay in pending_ for the next readResponse.
 */
#include "support/RawSocket.h"

#include "support/SocketIo.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel::test {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

RawSocket::RawSocket(const std::string& host, int port, std::chrono::milliseconds timeout)
    : fd_(connectSocket(host, port, Clock::now() + timeout)) {}

RawSocket::~RawSocket() {
    close();
}

RawSocket::RawSocket(RawSocket&& other) noexcept = default;
RawSocket& RawSocket::operator=(RawSocket&& other) noexcept = default;

void RawSocket::close() {
    fd_.reset();
}

// Returns how many bytes the kernel took, which is less than the whole when the deadline passes or
// the connection fails.
std::size_t RawSocket::send(const std::string& bytes, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    std::size_t sent = 0;
    while (fd_.valid() && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would
        // end the test process.
        const ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!awaitSocket(fd_.get(), POLLOUT, end)) {
                break;
            }
        } else {
            break;
        }
    }
    return sent;
}

void RawSocket::shutdownSending() {
    if (fd_.valid()) {
        ::shutdown(fd_.get(), SHUT_WR);
    }
}

// A timeout, an error or an early end gives a default HttpResponse, and what had arrived stays in
// pending_.
HttpResponse RawSocket::readResponse(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    std::size_t total = std::string::npos;
    HttpResponse response;
    while (fd_.valid()) {
        if (headEnd == std::string::npos &&
            (headEnd = pending_.find("\r\n\r\n")) != std::string::npos) {
            response = parseAnswerHead(pending_.substr(0, headEnd));
            const auto length = response.headers.find("content-length");
            // The head ends with 4 bytes of its own: with headEnd 40 and a content-length of 5 the
            // response takes 49 bytes. Without the header the body counts as empty.
            total =
                headEnd + 4 + (length == response.headers.end() ? 0 : std::stoul(length->second));
        }
        // Tested before recv, because an earlier call may already have read this response along
        // with its own.
        if (total != std::string::npos && pending_.size() >= total) {
            response.body = pending_.substr(headEnd + 4, total - headEnd - 4);
            pending_.erase(0, total);
            return response;
        }
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!awaitSocket(fd_.get(), POLLIN, end)) {
                break;
            }
        } else {
            break;
        }
    }
    return HttpResponse{};
}

void RawSocket::resetConnection() {
    if (fd_.valid()) {
        // Lingering for 0 seconds makes the close send a reset in place of the orderly end, so it
        // must be set before the descriptor goes.
        const linger abort{1, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        fd_.reset();
    }
}

bool RawSocket::waitClosed(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    char buffer[16384];
    while (fd_.valid()) {
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        // An error such as a connection reset counts as closed just like the orderly end. Data
        // that still arrives is thrown away.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return true;
        }
        if (n < 0 && !awaitSocket(fd_.get(), POLLIN, end)) {
            return false;
        }
    }
    return true;
}

}  // namespace vantrel::test
