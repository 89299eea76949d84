#pragma once

namespace vantrel {

// SIGTERM (what `systemctl stop` sends) and SIGINT (Ctrl-C) as the request to stop. The first
// one is waited for, so the service can finish what it is doing; a second one ends the
// process at once, as that signal ends it by default, for a stop that takes too long.
class StopSignals {
  public:
    // Blocks both signals in the calling thread, and so in every thread started from it
    // afterwards: only awaitFirst() sees them. Call it before any other thread exists.
    StopSignals();

    // Waits for the first of them (one that came earlier counts) and returns its number. From
    // then on the next one ends the process in the calling thread.
    int awaitFirst();
};

}  // namespace vantrel
