#pragma once

#include <sys/types.h>

namespace vantrel::bench {

// The CPU time (user and system) that process `pid` has spent so far, in seconds, over all its
// threads, those that have ended included; negative when it cannot be read. The kernel counts
// it in clock ticks (10 ms), so a figure per request takes a few thousand requests.
double processCpuSeconds(pid_t pid);

}  // namespace vantrel::bench
