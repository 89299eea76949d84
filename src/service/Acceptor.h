#pragma once

#include "common/FileDescriptor.h"

#include <atomic>
#include <string>
#include <thread>

struct MHD_Daemon;

namespace vantrel {

// The connector's listening socket and the one thread that accepts on it. When each of
// libmicrohttpd's network threads watches the listening socket itself, every new connection
// wakes all of them and they fight over the socket's lock to accept it; here one thread
// accepts and hands the connection to the daemon, which gives it to one of its threads.
class Acceptor {
  public:
    // Binds `port` (0: a free port) on every interface: IPv6 and IPv4 when `dualStack`, IPv4
    // alone otherwise. listening() tells whether it worked (false when the port is taken).
    Acceptor(int port, bool dualStack);
    // Stops (see stop()).
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;
    Acceptor(Acceptor&&) = delete;
    Acceptor& operator=(Acceptor&&) = delete;

    bool listening() const { return socket_.valid(); }
    // Why the port could not be bound ("Address already in use"); empty while listening.
    const std::string& failure() const { return failure_; }
    // The bound port, 0 when not listening.
    int port() const { return port_; }

    // Hands every connection accepted from now on to `daemon`, until stop().
    void start(MHD_Daemon* daemon);
    // Stops accepting and closes the socket: new clients are refused from then on. A
    // connection accepted before has been handed over.
    void stop();

  private:
    void run(MHD_Daemon* daemon);

    std::string failure_;  // before socket_: the socket's construction fills it
    FileDescriptor socket_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace vantrel
