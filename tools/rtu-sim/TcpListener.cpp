/*
 * Turns an address text into a bound TCP socket and, on request, a listening one. The constructor
 * does the work in a fixed order: parse the text, open a socket of the parsed family, bind,
 * perhaps listen, then read back the address for callers to show. Bad text or a failed socket,
 * bind or listen call ends in an exception, so a constructed object starts out with a bound
 * socket.
 */
#include "TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vantrel::sim {
namespace {

// Reads errno for the message, so call it straight after the system call that failed.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// "HOST:PORT" or "[HOST]:PORT" into a socket address; HOST is a numeric address.
sockaddr_storage parseAddress(const std::string& text, socklen_t& length) {
    // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:502"
    // splits into "[::1]" and "502".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        throw std::runtime_error("--tcp needs HOST:PORT, not " + text);
    }
    std::string host = text.substr(0, colon);
    const int port = std::stoi(text.substr(colon + 1));
    sockaddr_storage address{};
    if (host.size() >= 2 && host.front() == '[') {
        // Drops the brackets, which inet_pton does not accept: "[::1]" has five characters, and
        // the three from index 1 are "::1".
        host = host.substr(1, host.size() - 2);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1) {
            throw std::runtime_error("--tcp: no IPv6 address: " + host);
        }
        length = sizeof(sockaddr_in6);
        return address;
    }
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) != 1) {
        throw std::runtime_error("--tcp: no IPv4 address: " + host);
    }
    length = sizeof(sockaddr_in);
    return address;
}

std::string shownAddress(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
}

}  // namespace

TcpListener::TcpListener(const std::string& address, bool listening) : listening_(listening) {
    socklen_t length = 0;
    const sockaddr_storage wanted = parseAddress(address, length);
    socket_.reset(::socket(wanted.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_.valid()) {
        fail("socket");
    }
    const int on = 1;
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&wanted), length) != 0) {
        fail("bind " + address);
    }
    if (listening_ && ::listen(socket_.get(), 64) != 0) {
        fail("listen " + address);
    }
    // Port 0 lets the kernel choose a port, so the address shown has to come from the socket and
    // not from the text asked for.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&bound), &boundLength);
    bound_ = shownAddress(bound);
}

}  // namespace vantrel::sim
