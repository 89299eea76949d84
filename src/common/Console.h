#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vantrel::console {

// A line's rank, as syslog numbers it. Where a stream is systemd's journal (see
// journalStreamOf()), each line carries it as an sd-daemon prefix ("<3>"), so that
// `journalctl -p err` shows the failures; anywhere else the lines go out without it.
enum class Priority { Error = 3, Warning = 4, Info = 6 };

// Writes one whole line (a line end is added) to standard output and flushes it. The line goes
// out in a single write, so lines of concurrent requests never interleave. Progress is Info;
// the few failures that are reported on standard output say so. While a ConsoleWriter exists,
// the line is handed to its thread instead (see neverWait()).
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

// Marks the calling thread as one that never waits for the output (a network thread): while
// a ConsoleWriter exists, its lines are handed over and it goes on at once. Other threads
// wait until their line is written, for at most half a second, so that a request's lines come
// before its answer; not at all while the output is known to be stalled.
void neverWait();

// Waits until the lines handed over so far are written, at most `limit`; for a process that
// ends without returning from main.
void flush(std::chrono::milliseconds limit);

// From its construction to its end, console lines are written by a thread of its own, so that
// a stalled output (a journal that does not read, a pipe nobody reads) holds that thread alone.
// At most `capacity` lines wait; a line that finds the queue full is dropped, and once the
// output takes lines again one line says how many were dropped. The end writes what waits, for
// at most a second; lines an output still stalled has not taken by then are lost.
class ConsoleWriter {
  public:
    explicit ConsoleWriter(std::size_t capacity = 4096);
    ~ConsoleWriter();
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;
    ConsoleWriter(ConsoleWriter&&) = delete;
    ConsoleWriter& operator=(ConsoleWriter&&) = delete;
};

}  // namespace vantrel::console
