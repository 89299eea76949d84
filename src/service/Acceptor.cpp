#include "service/Acceptor.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vantrel {
namespace {

// Out of descriptors: new connections wait in the backlog until one is free again.
constexpr auto kPauseWhenFull = std::chrono::milliseconds(10);

// On failure the socket is invalid and `failure` says why.
FileDescriptor boundSocket(int port, bool dualStack, std::string& failure) {
    const int family = dualStack ? AF_INET6 : AF_INET;
    FileDescriptor socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (!socket.valid()) {
        failure = std::strerror(errno);
        return socket;
    }
    const int on = 1;
    const int off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (dualStack) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        v6.sin6_addr = in6addr_any;
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        v4.sin_addr.s_addr = htonl(INADDR_ANY);
        length = sizeof v4;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        failure = std::strerror(errno);
        socket.reset();
    }
    return socket;
}

int boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

}  // namespace

Acceptor::Acceptor(int port, bool dualStack) : socket_(boundSocket(port, dualStack, failure_)) {
    if (socket_.valid()) {
        port_ = boundPort(socket_.get());
    }
}

Acceptor::~Acceptor() {
    stop();
}

void Acceptor::start(MHD_Daemon* daemon) {
    if (socket_.valid() && !thread_.joinable()) {
        thread_ = std::thread([this, daemon] { run(daemon); });
    }
}

// Shutting down a listening socket makes a blocked accept return at once.
void Acceptor::stop() {
    stopping_.store(true);
    if (socket_.valid()) {
        ::shutdown(socket_.get(), SHUT_RDWR);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    socket_.reset();
}

// The daemon takes the descriptor in every case: it closes it itself when it refuses the
// connection (all its threads at their connection limit).
void Acceptor::run(MHD_Daemon* daemon) {
    while (!stopping_.load()) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int client = ::accept4(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client >= 0) {
            MHD_add_connection(daemon, client, reinterpret_cast<sockaddr*>(&address), length);
        } else if (errno == EINVAL || errno == EBADF) {
            return;  // the socket was shut down
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            std::this_thread::sleep_for(kPauseWhenFull);
        }
        // Anything else (a connection reset before it was accepted, for one) concerns that
        // connection alone.
    }
}

}  // namespace vantrel
