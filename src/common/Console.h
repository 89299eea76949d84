#pragma once

#include <string>

namespace vantrel::console {

// Writes one whole line (a line end is added) to standard output and flushes it. The line goes
// out in a single write, so lines of concurrent requests never interleave.
void out(const std::string& line);

// The same for standard error.
void err(const std::string& line);

}  // namespace vantrel::console
