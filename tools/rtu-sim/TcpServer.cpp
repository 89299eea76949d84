#include "TcpServer.h"

#include "DeviceClock.h"
#include "MbapFrame.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

namespace vantrel::sim {
namespace {

// Answer bytes as the fault mode shapes them on TCP: noise stays noise, a half frame is half
// of the MBAP frame, and a bad checksum, which TCP does not carry, becomes a wrong transaction id.
Bytes tcpAnswer(const Outcome& outcome, uint16_t transaction) {
    if (outcome.fault == FaultMode::Garbage) {
        return outcome.answer;
    }
    if (outcome.fault == FaultMode::BadCrc) {
        return mbapFromRtu(static_cast<uint16_t>(transaction + 1), outcome.answer);
    }
    Bytes frame = mbapFromRtu(transaction, outcome.answer);
    if (outcome.fault == FaultMode::HalfFrame) {
        frame.resize(frame.size() / 2);
    }
    return frame;
}

}  // namespace

TcpServer::TcpServer(RegisterMap map, TcpListener& listener, RequestLog& log, int signalFd)
    : map_(std::move(map)), listener_(listener), log_(log), signalFd_(signalFd) {}

int TcpServer::run() {
    for (;;) {
        std::vector<pollfd> fds{{signalFd_, POLLIN, 0}};
        fds.push_back({listener_.listening() ? listener_.fd() : -1, POLLIN, 0});
        for (const Client& client : clients_) {
            fds.push_back({client.socket.get(), POLLIN, 0});
        }
        const int ready = ::poll(fds.data(), fds.size(), pollTimeout());
        if (ready < 0 && errno != EINTR) {
            return 1;
        }
        if (parent_ != 0 && ::getppid() != parent_) {
            return 0;
        }
        revertDue(map_, log_);
        if ((fds[0].revents & POLLIN) != 0 && signalArrived() == Step::Stop) {
            return 0;
        }
        // Clients from the back, so that closing one leaves the indexes before it in place.
        for (std::size_t i = clients_.size(); i-- > 0;) {
            if (fds[i + 2].revents != 0 && !receive(clients_[i])) {
                closeClient(i, "closed");
            }
        }
        if (stopping_) {
            return 0;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            accept();
        }
    }
}

int TcpServer::pollTimeout() const {
    const int timeout = untilNextRevert(map_);
    return parent_ != 0 && (timeout < 0 || timeout > 1000) ? 1000 : timeout;
}

// The log counts connections, so a test can tell that a refused request opened none.
void TcpServer::accept() {
    const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    Client client{FileDescriptor(fd), ++accepted_, {}};
    const auto limit = static_cast<std::size_t>(map_.tcp.maxConnections);
    if (limit != 0 && clients_.size() >= limit) {
        log_.line("rejected connection=" + std::to_string(client.number));
        return;  // closed as it goes, as a device that takes one connection at a time does
    }
    log_.line("accepted connection=" + std::to_string(client.number));
    clients_.push_back(std::move(client));
}

void TcpServer::closeClient(std::size_t index, const char* why) {
    log_.line(std::string(why) + " connection=" + std::to_string(clients_[index].number));
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool TcpServer::receive(Client& client) {
    uint8_t chunk[512];
    const ssize_t n = ::recv(client.socket.get(), chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    if (n <= 0) {
        return false;
    }
    client.buffer.insert(client.buffer.end(), chunk, chunk + n);
    return takeFrames(client);
}

// False once the connection is to end.
bool TcpServer::takeFrames(Client& client) {
    for (;;) {
        const std::size_t length = expectedMbapLength(client.buffer);
        if (length == 0 || client.buffer.size() < length) {
            return true;
        }
        const auto end = client.buffer.begin() + static_cast<std::ptrdiff_t>(length);
        const Bytes frame(client.buffer.begin(), end);
        client.buffer.erase(client.buffer.begin(), end);
        if (!answer(client, frame)) {
            return false;
        }
    }
}

bool TcpServer::answer(Client& client, const Bytes& frame) {
    if (!wellFormedMbap(frame)) {
        log_.line("ignored reason=mbap bytes=" + std::to_string(frame.size()));
        return true;
    }
    const std::optional<Request> request = decodeRequest(rtuFromMbap(frame));
    if (!request) {
        return true;
    }
    const Outcome outcome = respond(map_, *request);
    if (outcome.delayMs > 0 && !waitQuietly(outcome.delayMs)) {
        return false;
    }
    log_.line(outcome.log);
    if (outcome.hangUp) {
        // The connection ends in the middle of its answer: a header begun, then nothing.
        const Bytes begun = mbapFromRtu(transactionId(frame), {0, 0, 0});
        send(client, Bytes(begun.begin(), begun.begin() + 4));
        return false;
    }
    if (outcome.answer.empty()) {
        return true;
    }
    return send(client, tcpAnswer(outcome, transactionId(frame)));
}

bool TcpServer::send(Client& client, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(client.socket.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Sleeps without reading any connection (a busy device hears nothing), but still obeys signals.
bool TcpServer::waitQuietly(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        pollfd p{signalFd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) > 0 && signalArrived() == Step::Stop) {
            return false;
        }
    }
}

// SIGUSR1 takes the endpoint off the network: every connection and the listener close.
TcpServer::Step TcpServer::signalArrived() {
    signalfd_siginfo info{};
    if (::read(signalFd_, &info, sizeof info) != sizeof info) {
        return Step::Go;
    }
    if (info.ssi_signo == SIGUSR1) {
        clients_.clear();
        listener_.close();
        log_.line("dropped");
    }
    stopping_ = true;
    return Step::Stop;
}

}  // namespace vantrel::sim
