#pragma once

#include <string>
#include <vector>

namespace vantrel {

// One line of the kernel's table of terminal drivers (/proc/tty/drivers): the device numbers
// that a driver serves and its type, such as "serial", "pty:slave", "system:console".
struct TtyDriverRange {
    std::string driver;
    unsigned major = 0;
    unsigned firstMinor = 0;
    unsigned lastMinor = 0;
    std::string type;
};

// The lines of that table, in its order; a line without its form is left out. The columns are
// the driver's name, its node name, the major number, the minor number or range ("64",
// "0-1048575") and the type; they are taken from the end, so a name with a blank stays whole.
std::vector<TtyDriverRange> parseTtyDrivers(const std::string& text);

// The range that serves device major:minor, or nullptr.
const TtyDriverRange* findTtyDriver(const std::vector<TtyDriverRange>& table, unsigned major,
                                    unsigned minor);

// Whether a driver of that type drives a serial line: a UART, USB or SoC adapter ("serial") or
// the slave side of a pseudo-terminal ("pty:slave"). System terminals, consoles and pty masters
// are not serial lines.
bool isSerialLineType(const std::string& type);

}  // namespace vantrel
