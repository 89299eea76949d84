#pragma once

#include <string>

namespace vantrel::console {

// A line's rank, as syslog numbers it. Where a stream is systemd's journal (see
// journalStreamOf()), each line carries it as an sd-daemon prefix ("<3>"), so that
// `journalctl -p err` shows the failures; anywhere else the lines go out without it.
enum class Priority { Error = 3, Warning = 4, Info = 6 };

// Writes one whole line (a line end is added) to standard output and flushes it. The line goes
// out in a single write, so lines of concurrent requests never interleave. Progress is Info;
// the few failures that are reported on standard output say so.
void out(const std::string& line, Priority priority = Priority::Info);

// The same on standard error, for an error.
void err(const std::string& line);

// The same on standard error, for a warning: something to fix that does not stop anything.
void warn(const std::string& line);

// The line as it is written, line end included: with the prefix when `journal`.
std::string formatLine(const std::string& line, Priority priority, bool journal);

// Whether descriptor `fd` is the stream that `journalStream` names. systemd sets
// JOURNAL_STREAM to "DEVICE:INODE" of the stream it connects to the journal; a stream the
// process was given otherwise (a redirection, a pipe of a program started from the service)
// has other numbers even where the variable was inherited.
bool journalStreamOf(int fd, const char* journalStream);

}  // namespace vantrel::console
