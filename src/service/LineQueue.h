#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel {

// Device requests for one serial line run one after the other whatever happens (the line's
// lock), so those behind the running one wait here, in arrival order, instead of each holding a
// worker while it waits for the line: a slow line then holds one worker, and a request still
// waiting can be dropped when its client goes or answered at once when the service stops.
class LineQueue {
  public:
    // Runs a request; `holdsLine` is false when it is taken out without the line (a stop).
    using Job = std::function<void(bool holdsLine)>;

    // True when the line was free: it is taken for `job`, which the caller starts now.
    // Otherwise the job waits for the line.
    bool enter(const std::string& line, Job job);
    // The request holding the line has ended: the next one waiting, which now holds the line,
    // or nothing (the line is free).
    Job leave(const std::string& line);
    // Every waiting job, oldest first per line; for a stop.
    std::vector<Job> takeWaiting();

  private:
    std::mutex mutex_;
    // Lines held by a request, each with the jobs waiting for it.
    std::map<std::string, std::deque<Job>> held_;
};

}  // namespace vantrel
