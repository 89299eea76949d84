#include "BusServer.h"

#include "DeviceClock.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace vantrel::sim {

namespace {

// A frame ends at a pause of 3.5 character times (11 bits each), and never less than 2 ms,
// so that a pty's scheduling jitter does not split a frame.
std::chrono::microseconds frameGap(int baud) {
    const long micros = static_cast<long>(3.5 * 11 * 1000000.0 / std::max(baud, 1));
    return std::chrono::microseconds(std::max(micros, 2000L));
}

}  // namespace

BusServer::BusServer(RegisterMap map, PtyLine& line, RequestLog& log, int signalFd)
    : map_(std::move(map)),
      line_(line),
      log_(log),
      signalFd_(signalFd),
      gap_(frameGap(map_.baud)) {}

int BusServer::run() {
    for (;;) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {line_.fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, pollTimeout());
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return 1;
        }
        if (parent_ != 0 && ::getppid() != parent_) {
            return 0;
        }
        revertDue();
        if (fds[0].revents & POLLIN) {
            if (signalArrived() == Step::Stop) {
                return 0;
            }
        }
        Step step = Step::Go;
        if (fds[1].revents & POLLIN) {
            step = receive();
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            // Only while no master holds the line; the slave side we keep open prevents it,
            // but do not spin if it happens anyway.
            step = waitQuietly(10) ? Step::Go : Step::Stop;
        } else if (ready == 0 && !buffer_.empty()) {
            step = endOfPause();
        }
        if (step == Step::Stop) {
            return 0;
        }
    }
}

int BusServer::pollTimeout() const {
    int timeout = untilNextRevert(map_);
    if (buffer_.empty()) {
        return parent_ != 0 && (timeout < 0 || timeout > 1000) ? 1000 : timeout;
    }
    const auto waited = std::chrono::steady_clock::now() - lastByte_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(gap_ - waited);
    const int pause = static_cast<int>(std::max<long>(left.count() + 1, 0));
    return timeout < 0 ? pause : std::min(timeout, pause);
}

void BusServer::revertDue() {
    sim::revertDue(map_, log_);
}

BusServer::Step BusServer::receive() {
    uint8_t chunk[512];
    const ssize_t n = ::read(line_.fd(), chunk, sizeof chunk);
    if (n <= 0) {
        return errno == EAGAIN || errno == EINTR ? Step::Go
                                                 : (waitQuietly(10) ? Step::Go : Step::Stop);
    }
    buffer_.insert(buffer_.end(), chunk, chunk + n);
    lastByte_ = std::chrono::steady_clock::now();
    return takeFrames();
}

// Serves every whole frame at the start of the buffer; the known function codes tell their
// length, so an answer never waits for the pause after the request.
BusServer::Step BusServer::takeFrames() {
    for (;;) {
        const std::size_t length = expectedRequestLength(buffer_);
        if (length == 0 || buffer_.size() < length) {
            return Step::Go;
        }
        const auto end = buffer_.begin() + static_cast<std::ptrdiff_t>(length);
        const Bytes frame(buffer_.begin(), end);
        buffer_.erase(buffer_.begin(), end);
        if (handle(frame) == Step::Stop) {
            return Step::Stop;
        }
    }
}

// The line went quiet with bytes pending: an unknown function code ends here, anything else
// is a frame cut short.
BusServer::Step BusServer::endOfPause() {
    const Bytes frame = std::move(buffer_);
    buffer_.clear();
    if (expectedRequestLength(frame) != 0 || frame.size() < 4) {
        log_.line("ignored reason=short bytes=" + std::to_string(frame.size()));
        return Step::Go;
    }
    return handle(frame);
}

BusServer::Step BusServer::handle(const Bytes& frame) {
    const int lineBaud = line_.baud();
    if (lineBaud != map_.baud) {
        // At the wrong rate a real device hears noise, never a request.
        buffer_.clear();
        log_.line("ignored reason=baud line=" + std::to_string(lineBaud) +
                  " bytes=" + std::to_string(frame.size()));
        return Step::Go;
    }
    revertDue();
    const std::optional<Request> request = decodeRequest(frame);
    if (!request) {
        // What follows a damaged frame up to the next pause belongs to it.
        buffer_.clear();
        log_.line("ignored reason=crc bytes=" + std::to_string(frame.size()));
        return Step::Go;
    }
    if (held_) {
        return releaseHeld(*request);
    }
    return answer(respond(map_, *request));
}

// A late answer that waited for the next request goes out as soon as that request has
// arrived, before the request is served, or instead of it.
BusServer::Step BusServer::releaseHeld(const Request& next) {
    const Outcome held = std::move(*held_);
    held_.reset();
    log_.line(held.log);
    if (!held.answer.empty() && !line_.send(held.answer)) {
        return Step::Stop;
    }
    if (held.release == Release::InsteadOfNext) {
        log_.line("lost " + describe(next));
        return Step::Go;
    }
    return answer(respond(map_, next));
}

BusServer::Step BusServer::answer(const Outcome& outcome) {
    if (outcome.delayMs > 0 && !waitQuietly(outcome.delayMs)) {
        return Step::Stop;
    }
    if (outcome.release != Release::Time && !outcome.hangUp) {
        // Logged as held when its delay is over, and with its own line when it goes out.
        const std::size_t request = outcome.log.find("slave=");
        log_.line("held " + outcome.log.substr(request == std::string::npos ? 0 : request));
        held_ = outcome;
        return Step::Go;
    }
    // Logged before the answer goes out, so a master that has its answer finds the line in
    // the log already.
    log_.line(outcome.log);
    if (outcome.hangUp) {
        line_.drop();
        return Step::Stop;
    }
    if (!outcome.answer.empty() && !line_.send(outcome.answer)) {
        return Step::Stop;
    }
    return Step::Go;
}

// Sleeps without reading the line (a busy device hears nothing), but still obeys signals.
bool BusServer::waitQuietly(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        pollfd p{signalFd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0 && signalArrived() == Step::Stop) {
            return false;
        }
    }
}

BusServer::Step BusServer::signalArrived() {
    signalfd_siginfo info{};
    if (::read(signalFd_, &info, sizeof info) != sizeof info) {
        return Step::Go;
    }
    if (info.ssi_signo == SIGUSR1) {
        line_.drop();
        log_.line("dropped");
    }
    return Step::Stop;
}

}  // namespace vantrel::sim
