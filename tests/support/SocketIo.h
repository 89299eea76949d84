#pragma once

#include <chrono>
#include <string>

namespace vantrel::test {

using SocketClock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` (poll flags); false at the deadline or on a
// poll error.
bool awaitSocket(int fd, short events, SocketClock::time_point end);

// A connected, non-blocking TCP socket to host:port (IPv4 or IPv6 by the host text), trying
// each address the name has; -1 when none can be reached before the deadline.
int connectSocket(const std::string& host, int port, SocketClock::time_point end);

}  // namespace vantrel::test
