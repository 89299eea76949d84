#pragma once

#include "common/FileDescriptor.h"
#include "support/HttpClient.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace vantrel::test {

using namespace std::chrono_literals;

// One client TCP connection driven by hand: for connections that stay idle, send a request
// in pieces, or stop in the middle. The destructor closes it.
class RawSocket {
  public:
    // Connects to host:port; connected() tells whether it worked.
    explicit RawSocket(const std::string& host = "127.0.0.1", int port = 8383,
                       std::chrono::milliseconds timeout = 10s);
    ~RawSocket();
    RawSocket(RawSocket&& other) noexcept;
    RawSocket& operator=(RawSocket&& other) noexcept;
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool connected() const { return fd_.valid(); }
    // Sends as much of `bytes` as the peer takes before the deadline, a reset or a close;
    // returns how many bytes went out.
    std::size_t send(const std::string& bytes, std::chrono::milliseconds timeout = 10s);
    // Shuts down the sending side (a half-close): the peer reads the end of the stream, and
    // answers can still be read.
    void shutdownSending();
    // Closes the connection with a reset, as a client that gives up abruptly.
    void resetConnection();
    // Reads one HTTP answer (headers, then a body of Content-Length bytes); status 0 when the
    // connection ends or the deadline passes first.
    HttpResponse readResponse(std::chrono::milliseconds timeout = 60s);
    // Waits until the peer closes (or resets) the connection; false if it is still open at the
    // deadline. Whatever the peer sends before is discarded.
    bool waitClosed(std::chrono::milliseconds timeout);

  private:
    void close();

    FileDescriptor fd_;
    std::string pending_;  // received bytes not yet taken by readResponse
};

}  // namespace vantrel::test
