#include "PtyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vantrel::sim {

namespace {

const std::pair<int, speed_t> kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

int rateOf(speed_t speed) {
    for (const auto& [rate, constant] : kSpeeds) {
        if (constant == speed) {
            return rate;
        }
    }
    return 0;
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void makeLink(const std::string& target, const std::string& linkPath) {
    // Through a temporary name and rename, so a master never sees a half-made or stale link.
    const std::string temporary = linkPath + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        fail("symlink " + temporary);
    }
    if (::rename(temporary.c_str(), linkPath.c_str()) != 0) {
        fail("rename to " + linkPath);
    }
}

}  // namespace

unsigned speedFor(int baud) {
    for (const auto& [rate, constant] : kSpeeds) {
        if (rate == baud) {
            return constant;
        }
    }
    return 0;
}

PtyLine::PtyLine(const std::string& linkPath, int baud) : linkPath_(linkPath) {
    if (speedFor(baud) == 0) {
        throw std::runtime_error("baud " + std::to_string(baud) + " is no rate a line can run at");
    }
    char name[256] = {};
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        fail("openpty");
    }
    master_.reset(master);
    slave_.reset(slave);
    slavePath_ = name;
    termios tio{};
    if (::tcgetattr(slave_.get(), &tio) != 0) {
        fail("tcgetattr");
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, speedFor(baud));
    ::cfsetospeed(&tio, speedFor(baud));
    // Raw from the start: masters restore the settings they found when they close, and an
    // echoing line would hand the simulator its own answers back as requests.
    if (::tcsetattr(slave_.get(), TCSANOW, &tio) != 0) {
        fail("tcsetattr");
    }
    ::fcntl(master_.get(), F_SETFL, ::fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(master_.get(), F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_.get(), F_SETFD, FD_CLOEXEC);
    if (!linkPath_.empty()) {
        makeLink(slavePath_, linkPath_);
    }
}

PtyLine::~PtyLine() {
    drop();
}

int PtyLine::baud() const {
    termios tio{};
    if (!master_.valid() || ::tcgetattr(master_.get(), &tio) != 0) {
        return 0;
    }
    const int out = rateOf(::cfgetospeed(&tio));
    const speed_t in = ::cfgetispeed(&tio);
    // An input speed of 0 means "same as output".
    return in == 0 || rateOf(in) == out ? out : 0;
}

bool PtyLine::send(const Bytes& bytes) {
    std::size_t done = 0;
    bool flushed = false;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && !flushed) {
            // The line's input queue is full of answers nobody read (masters that gave up);
            // a real line would have lost them long ago.
            ::tcflush(slave_.get(), TCIFLUSH);
            flushed = true;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{master_.get(), POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

void PtyLine::drop() {
    if (!linkPath_.empty()) {
        ::unlink(linkPath_.c_str());
    }
    linkPath_.clear();
    slave_.reset();
    master_.reset();
}

}  // namespace vantrel::sim
