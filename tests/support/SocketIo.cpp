/*
 * Opens outgoing TCP connections and waits on sockets, both bounded by one absolute deadline on
 * the steady clock. connectSocket starts a non-blocking connect for each resolved address in turn
 * and leaves the waiting to awaitSocket; the caller owns the descriptor it returns.
 */
#include "support/SocketIo.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace vantrel::test {

bool awaitSocket(int fd, short events, SocketClock::time_point end) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - SocketClock::now()).count();
        // The cast drops fractions, so less than 1 ms left counts as the deadline.
        if (left <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        // The wait is cut into slices of at most 1 s, which also keeps the value within int; a
        // slice that ends empty just measures the time again.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

int connectSocket(const std::string& host, int port, SocketClock::time_point end) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            return fd;
        }
        int error = errno;
        if (error == EINPROGRESS && awaitSocket(fd, POLLOUT, end)) {
            // poll also reports a failed connect as ready, so only SO_ERROR tells whether this
            // address answered.
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) {
                return fd;
            }
        }
        ::close(fd);
    }
    return -1;
}

}  // namespace vantrel::test
