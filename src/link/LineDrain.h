#pragma once

#include <chrono>

namespace vantrel {

// Reads and throws away whatever arrives on the serial descriptor `fd` (non-blocking) until the
// line has stayed quiet for `quiet` after `horizon` (or after now, if that is later). A byte
// heard restarts the quiet time, so an answer that started before the horizon is heard to its
// end. Stops at `limit` on a line that never goes quiet, and at once on a line that is gone.
// Tells the moment it stopped and whether anything was heard.
struct Drained {
    std::chrono::steady_clock::time_point stoppedAt;
    bool heard;
};
Drained drainLine(int fd, std::chrono::steady_clock::time_point horizon,
                  std::chrono::steady_clock::duration quiet,
                  std::chrono::steady_clock::time_point limit);

// Whether nothing arrives on `fd` for `window` from now (nothing queued either). Returns false
// at the first byte, which stays queued, and for a line that is gone.
bool staysQuiet(int fd, std::chrono::steady_clock::duration window);

// Reads and throws away what is queued on `fd` now, without waiting. True when there was
// something (or the line is gone): the line was not quiet since it was last read.
bool discardWaiting(int fd);

}  // namespace vantrel
