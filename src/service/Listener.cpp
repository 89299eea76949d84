/*
 * Opens the listening socket in the constructor, then runs a loop in which one accept is pending
 * at a time and onAccept starts the next. An accepted socket is either handed to take_ and counted
 * in open_, or answered with the refusal and closed. The loop ends when stop closes the acceptor.
 * The pending handlers hold a bare pointer to the Listener, which must outlive them.
 */
#include "service/Listener.h"

#include <boost/asio/ip/v6_only.hpp>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

namespace vantrel {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Out of descriptors: new connections wait in the backlog until one is free again.
constexpr std::size_t kMaxConnections = 65536;
constexpr auto kPauseWhenFull = std::chrono::milliseconds(10);
// Content-Length has to match the body: "Too many clients" is 16 bytes.
constexpr std::string_view kRefusal =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nConnection: close\r\n"
    "Content-Length: 16\r\n\r\nToo many clients";

// A kernel built without IPv6 cannot open the dual-stack socket; the service then listens on
// IPv4 alone rather than not at all.
tcp::endpoint anyAddress(int port, bool& dualStack) {
    const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    dualStack = probe >= 0;
    if (probe >= 0) {
        ::close(probe);
    }
    const auto number = static_cast<unsigned short>(port);
    return dualStack ? tcp::endpoint(tcp::v6(), number) : tcp::endpoint(tcp::v4(), number);
}

// Empty when the socket listens; otherwise why not ("Address already in use").
std::string bindAndListen(tcp::acceptor& acceptor, int port) {
    bool dualStack = false;
    const tcp::endpoint endpoint = anyAddress(port, dualStack);
    error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (error) {
        return error.message();
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (dualStack) {
        // Has to come before bind, after which the system no longer lets this option change.
        acceptor.set_option(asio::ip::v6_only(false), error);
    }
    acceptor.bind(endpoint, error);
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        // Copied first, because close overwrites error with its own result.
        std::string failure = error.message();
        acceptor.close(error);
        return failure;
    }
    return "";
}

// The count includes the descriptor that opendir itself holds during the walk, and is 0 when the
// folder cannot be opened.
std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(folder);
    }
    return count;
}

}  // namespace

Listener::Listener(asio::io_context& context, int port) : acceptor_(context), pause_(context) {
    failure_ = bindAndListen(acceptor_, port);
    if (acceptor_.is_open()) {
        error_code error;
        // Asked of the socket rather than copied from the argument, since port 0 makes the system
        // choose one.
        port_ = acceptor_.local_endpoint(error).port();
    }
}

void Listener::start(std::size_t limit, Place place, Take take) {
    limit_ = limit;
    place_ = std::move(place);
    take_ = std::move(take);
    acceptNext();
}

void Listener::stop() {
    error_code ignored;
    pause_.cancel();
    acceptor_.close(ignored);
}

void Listener::acceptNext() {
    acceptor_.async_accept(place_(), [this](const error_code& error, tcp::socket socket) {
        onAccept(error, std::move(socket));
    });
}

void Listener::onAccept(const error_code& error, tcp::socket socket) {
    // Closing aborts the pending accept, but one that had already completed may still arrive
    // without an error; the is_open test ends the loop for it too.
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) {
        return;
    }
    if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
        error == asio::error::no_memory) {
        // The shortage would most likely fail an immediate retry as well, and the loop would spin;
        // stop cancels this wait.
        pause_.expires_after(kPauseWhenFull);
        pause_.async_wait([this](const error_code& paused) {
            if (!paused) {
                acceptNext();
            }
        });
        return;
    }
    if (!error) {
        if (open_.load(std::memory_order_relaxed) >= limit_) {
            // Into the socket's empty send buffer: it never waits.
            (void)!::send(socket.native_handle(), kRefusal.data(), kRefusal.size(),
                          MSG_DONTWAIT | MSG_NOSIGNAL);
            error_code ignored;
            socket.close(ignored);
        } else {
            // Counted before the handover, so that a released() call made from within take_ finds
            // its connection already in the count.
            open_.fetch_add(1, std::memory_order_relaxed);
            take_(std::move(socket));
        }
    }
    // Any other error (a connection reset before it was accepted, for one) concerns that
    // connection alone.
    acceptNext();
}

std::size_t connectionLimit(std::size_t reserved) {
    rlimit limit{};
    std::size_t available = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        available = limit.rlim_cur == RLIM_INFINITY ? kMaxConnections
                                                    : static_cast<std::size_t>(limit.rlim_cur);
    }
    // With a limit of 1024, 20 descriptors open and 100 reserved, 904 connections remain. When
    // taken reaches or exceeds the limit the unsigned subtraction would wrap, so the result is
    // then 1.
    const std::size_t taken = openDescriptors() + reserved;
    return available > taken + 1 ? available - taken : 1;
}

}  // namespace vantrel
