#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace vantrel {

// The connector's listening socket, accepting on one network thread. It counts the open
// connections and refuses those beyond its limit itself, with a 503 sent without waiting and a
// close, so that a burst of connections never takes more descriptors than the limit leaves,
// and never holds a thread.
class Listener {
  public:
    // Takes each accepted connection that is within the limit; it calls released() once that
    // connection has ended.
    using Take = std::function<void(boost::asio::ip::tcp::socket)>;
    // Picks the io_context an accepted connection is to run on.
    using Place = std::function<boost::asio::io_context&()>;

    // Binds `port` (0: a free port) on every interface: IPv6 and IPv4 when the host has IPv6,
    // IPv4 alone otherwise. listening() tells whether it worked (false when the port is taken).
    Listener(boost::asio::io_context& context, int port);
    ~Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    Listener(Listener&&) = delete;
    Listener& operator=(Listener&&) = delete;

    bool listening() const { return acceptor_.is_open(); }
    // Why the socket does not listen ("Address already in use"); empty while it listens.
    const std::string& failure() const { return failure_; }
    int port() const { return port_; }

    // Accepts until stop(), at most `limit` connections open at once.
    void start(std::size_t limit, Place place, Take take);
    // Closes the socket: new clients are refused from then on. On the listener's thread.
    void stop();
    void released() { open_.fetch_sub(1, std::memory_order_relaxed); }
    std::size_t open() const { return open_.load(std::memory_order_relaxed); }

  private:
    void acceptNext();
    void onAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);

    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer pause_;
    int port_ = 0;
    std::string failure_;
    std::size_t limit_ = 0;
    Place place_;
    Take take_;
    std::atomic<std::size_t> open_{0};
};

// Connections the descriptor limit leaves room for: the limit less what the process holds
// now and less `reserved` for the serial lines and files that requests open.
std::size_t connectionLimit(std::size_t reserved);

}  // namespace vantrel
