#pragma once

#include "common/FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vantrel {

// Notices clients that shut down their sending side. libmicrohttpd's edge-triggered epoll
// takes the last bytes of a request and the end of the stream behind them as one event, reads
// the bytes, and then waits for an event that never comes: the connection would stay open
// until the idle limit. The watch waits for the end of the stream on each socket and, when it
// comes, shuts down the socket's receiving side. That wakes libmicrohttpd, which reads the end
// of the stream and decides itself: an incomplete request is closed at once, a complete one is
// answered first. Nothing is sent to the client and no byte it sent is lost.
//
// The wake-up must come after libmicrohttpd has read the last bytes: one that comes before is
// taken together with them as one event. So the watch waits until the socket holds no unread
// byte before it shuts the receiving side.
class HalfCloseWatch {
  public:
    // The watch runs on a thread of its own; without epoll it watches nothing.
    HalfCloseWatch();
    ~HalfCloseWatch();
    HalfCloseWatch(const HalfCloseWatch&) = delete;
    HalfCloseWatch& operator=(const HalfCloseWatch&) = delete;
    HalfCloseWatch(HalfCloseWatch&&) = delete;
    HalfCloseWatch& operator=(HalfCloseWatch&&) = delete;

    // Watches an open connection's socket; returns the token for forget() (0: not watched).
    std::uint64_t watch(int socket);
    // Stops watching, before the socket is closed: the watch never touches it afterwards, so a
    // descriptor number taken again by a new connection is safe.
    void forget(std::uint64_t token);

  private:
    using Clock = std::chrono::steady_clock;

    void run();
    int untilNextCheck();
    void runDueChecks();
    void check(std::uint64_t token, std::chrono::milliseconds wait);

    FileDescriptor epoll_;
    FileDescriptor stop_;  // an eventfd that ends the thread
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, int> sockets_;
    std::uint64_t nextToken_ = 1;
    // Sockets whose stream has ended but that still hold unread bytes, by when to look again;
    // touched by the watch's thread alone.
    std::multimap<Clock::time_point, std::pair<std::uint64_t, std::chrono::milliseconds>> due_;
    std::thread thread_;
};

}  // namespace vantrel
