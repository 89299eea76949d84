#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vantrel::console {

// Writes one whole line (a line end is added) to standard output and flushes it. The line goes
// out in a single write, so lines of concurrent requests never interleave. While a
// ConsoleWriter exists, the line is handed to its thread instead (see neverWait()).
void out(const std::string& line);

// The same for standard error.
void err(const std::string& line);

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
