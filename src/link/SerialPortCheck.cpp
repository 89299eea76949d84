#include "link/SerialPortCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ConsoleText.h"
#include "common/FileDescriptor.h"

namespace vantrel {
namespace {

PortVerdict refused(PortVerdict verdict, const std::string& what) {
    verdict.kind = PortVerdict::Kind::kRefused;
    verdict.reason = std::string(text::kNotSerialLine) + what;
    return verdict;
}

PortVerdict failed(PortVerdict verdict, int error) {
    verdict.kind = PortVerdict::Kind::kRefused;
    verdict.reason = std::strerror(error);
    return verdict;
}

std::string kindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return "a regular file";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    return "not a device";
}

// The kernel gives these numbers for good: /dev/tty, /dev/console and /dev/ptmx (major 5),
// and the virtual consoles tty0 to tty63 (major 4 below 64, where the 8250 UARTs begin).
bool isSystemTerminal(unsigned major, unsigned minor) {
    return (major == 5 && minor <= 2) || (major == 4 && minor < 64);
}

// Without the driver table only the open can tell a terminal, so the open is kept to what the
// system names devices: nothing outside /dev/, and no console or system terminal whose
// settings a link would change.
PortVerdict withoutTable(PortVerdict verdict, unsigned major, unsigned minor) {
    if (verdict.path.compare(0, 5, "/dev/") != 0) {
        return refused(verdict, "a character device outside /dev/");
    }
    if (isSystemTerminal(major, minor)) {
        return refused(verdict, "a system terminal or console");
    }
    verdict.kind = PortVerdict::Kind::kUnconfirmed;
    return verdict;
}

std::string deviceNumbers(unsigned major, unsigned minor) {
    return std::to_string(major) + ":" + std::to_string(minor);
}

}  // namespace

SerialPortCheck::SerialPortCheck(std::string driversPath) : driversPath_(std::move(driversPath)) {}

SerialPortCheck& SerialPortCheck::process() {
    static SerialPortCheck check("/proc/tty/drivers");
    return check;
}

PortVerdict SerialPortCheck::inspect(const std::string& port) {
    PortVerdict verdict;
    verdict.path = port;
    std::string resolved;
    struct stat info {};
    if (!paths_.resolve(port, resolved, info)) {
        const int error = errno;
        if (!resolved.empty()) {  // resolves, but what it names cannot be read
            verdict.path = resolved;
            verdict.exists = true;
        }
        return failed(verdict, error);
    }
    verdict.path = resolved;
    verdict.exists = true;
    if (S_ISDIR(info.st_mode)) {
        return failed(verdict, EISDIR);
    }
    if (!S_ISCHR(info.st_mode)) {
        return refused(verdict, kindOf(info.st_mode));
    }
    return inspectDevice(verdict, major(info.st_rdev), minor(info.st_rdev));
}

PortVerdict SerialPortCheck::confirm(const std::string& port) {
    PortVerdict verdict = inspect(port);
    if (verdict.kind != PortVerdict::Kind::kUnconfirmed) {
        return verdict;
    }
    // Read-only and without waiting for a carrier; closed at once, nothing is configured.
    FileDescriptor fd(::open(verdict.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        return failed(verdict, errno);
    }
    const bool terminal = ::isatty(fd.get()) == 1;
    fd.reset();
    if (!terminal) {
        return refused(verdict, "a character device that is no terminal");
    }
    verdict.kind = PortVerdict::Kind::kSerial;
    return verdict;
}

PortVerdict SerialPortCheck::inspectDevice(PortVerdict verdict, unsigned major, unsigned minor) {
    std::shared_ptr<const Table> drivers = table();
    const TtyDriverRange* range = drivers ? findTtyDriver(*drivers, major, minor) : nullptr;
    if (range == nullptr) {
        // A driver loaded since the last reading (a USB adapter plugged in) is in the file now.
        drivers = rereadTable();
        range = drivers ? findTtyDriver(*drivers, major, minor) : nullptr;
    }
    if (!drivers) {
        return withoutTable(verdict, major, minor);
    }
    if (range == nullptr) {
        return refused(
            verdict, "character device " + deviceNumbers(major, minor) + " of no terminal driver");
    }
    if (!isSerialLineType(range->type)) {
        return refused(verdict,
                       "a terminal of the driver " + range->driver + ", type " + range->type);
    }
    verdict.kind = PortVerdict::Kind::kSerial;
    return verdict;
}

std::shared_ptr<const SerialPortCheck::Table> SerialPortCheck::table() {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (!read_) {
        table_ = readTable();
        read_ = true;
    }
    return table_;
}

// Read outside the lock, so that lookups of other threads go on meanwhile. A table that
// cannot be read now does not replace one read before.
std::shared_ptr<const SerialPortCheck::Table> SerialPortCheck::rereadTable() {
    std::shared_ptr<const Table> fresh = readTable();
    const std::lock_guard<std::mutex> guard(mutex_);
    read_ = true;
    if (fresh) {
        table_ = std::move(fresh);
    }
    return table_;
}

// Null when the file cannot be read or holds no driver line at all.
std::shared_ptr<const SerialPortCheck::Table> SerialPortCheck::readTable() const {
    const FileDescriptor fd(::open(driversPath_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return nullptr;
    }
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(fd.get(), chunk, sizeof chunk)) != 0) {
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    if (n < 0) {
        return nullptr;
    }
    auto parsed = std::make_shared<const Table>(parseTtyDrivers(text));
    return parsed->empty() ? nullptr : parsed;
}

}  // namespace vantrel
