#pragma once

#include "common/FileDescriptor.h"

#include <string>

namespace vantrel::sim {

// The simulator's TCP socket at a loopback address of the test's choice ("127.0.0.1:0" takes
// any free port). With `listening` false the port is bound but never listened on, so every
// connect to it is refused, as at a device that is switched off while its address stays taken.
class TcpListener {
  public:
    TcpListener(const std::string& address, bool listening);

    int fd() const { return socket_.get(); }
    bool listening() const { return listening_; }
    // "HOST:PORT" (IPv6 hosts in brackets), the port as bound.
    const std::string& boundAddress() const { return bound_; }
    void close() { socket_.reset(); }

  private:
    FileDescriptor socket_;
    bool listening_;
    std::string bound_;
};

}  // namespace vantrel::sim
