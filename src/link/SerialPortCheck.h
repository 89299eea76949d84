#pragma once

#include "link/CanonicalPaths.h"
#include "link/TtyDrivers.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel {

// What a port names, as far as a link may open it.
struct PortVerdict {
    enum class Kind {
        kSerial,       // a serial line: a link may open it
        kRefused,      // anything else: nothing may open it
        kUnconfirmed,  // a character device under /dev/ while the driver table is unreadable
    };
    Kind kind = Kind::kRefused;
    bool exists = false;  // the path resolves to something
    std::string path;     // the path resolved (the port as given when it does not resolve)
    std::string reason;   // why it is refused, in the words of a failed connect

    bool serial() const { return kind == Kind::kSerial; }
};

// Tells whether a port is a serial line before anything opens it: opening is not harmless for
// every device (opening a watchdog arms it), and a request must never change the settings of
// a console. The path is resolved, and a character device is a serial line when the kernel's
// table of terminal drivers gives its numbers to a driver of a serial line type. The table is
// read once and read again whenever a device is not in it, as USB adapters come and go. Where
// the table cannot be read, only character devices under /dev/ pass, once an open shows them
// to be terminals. Safe to use from any number of threads at once.
class SerialPortCheck {
  public:
    explicit SerialPortCheck(std::string driversPath);

    // The verdict from the path and the table alone; never opens anything.
    PortVerdict inspect(const std::string& port);
    // What a link asks before it opens a port: inspect(), and where the table cannot be read,
    // the open (no controlling terminal, no waiting) that shows the device to be a terminal.
    PortVerdict confirm(const std::string& port);

    // The check on /proc/tty/drivers that every link of the process goes through.
    static SerialPortCheck& process();

  private:
    using Table = std::vector<TtyDriverRange>;

    PortVerdict inspectDevice(PortVerdict verdict, unsigned major, unsigned minor);
    std::shared_ptr<const Table> table();
    std::shared_ptr<const Table> rereadTable();
    std::shared_ptr<const Table> readTable() const;

    const std::string driversPath_;
    CanonicalPaths paths_;
    std::mutex mutex_;  // guards the two members below
    bool read_ = false;
    std::shared_ptr<const Table> table_;  // null while the file cannot be read
};

}  // namespace vantrel
