#include "link/LineDrain.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

enum class Heard { Nothing, Bytes, LineGone };

timespec asTimespec(Clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Reads until nothing more is queued. libmodbus sets the line to return at once (VMIN and VTIME
// 0), so an empty queue reads as 0 bytes, not as an end of file. False when the line is gone.
bool discardQueued(int fd) {
    for (;;) {
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == static_cast<ssize_t>(sizeof chunk)) {
            continue;
        }
        return n >= 0 || errno == EAGAIN || errno == EINTR;
    }
}

Heard listen(int fd, Clock::duration wait) {
    pollfd p{fd, POLLIN, 0};
    const timespec timeout = asTimespec(wait);
    const int ready = ::ppoll(&p, 1, &timeout, nullptr);
    if (ready <= 0) {
        return ready < 0 && errno != EINTR ? Heard::LineGone : Heard::Nothing;
    }
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return Heard::LineGone;  // what is left of it will never be read as an answer
    }
    return discardQueued(fd) ? Heard::Bytes : Heard::LineGone;
}

}  // namespace

bool staysQuiet(int fd, Clock::duration window) {
    const Clock::time_point end = Clock::now() + window;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const timespec timeout = asTimespec(std::max(end - Clock::now(), Clock::duration::zero()));
        const int ready = ::ppoll(&p, 1, &timeout, nullptr);
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return false;
        }
        if (ready == 0) {
            return true;
        }
    }
}

bool discardWaiting(int fd) {
    char chunk[256];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) {
        return false;
    }
    if (n > 0) {
        discardQueued(fd);
    }
    return true;
}

Drained drainLine(int fd, Clock::time_point horizon, Clock::duration quiet,
                  Clock::time_point limit) {
    // Quiet before the drain began is quiet nobody heard.
    Clock::time_point lastHeard = std::max(horizon, Clock::now());
    bool heardAny = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point end = std::min(lastHeard + quiet, limit);
        if (now >= end) {
            return {now, heardAny};
        }
        const Heard heard = listen(fd, end - now);
        if (heard == Heard::LineGone) {
            return {Clock::now(), heardAny};
        }
        if (heard == Heard::Bytes) {
            heardAny = true;
            lastHeard = std::max(lastHeard, Clock::now());
        }
    }
}

}  // namespace vantrel
