/*
 * A line is taken as long as held_ has an entry for it, even one with an empty queue; one mutex
 * guards every step.
 */
#include "service/LineQueue.h"

#include <utility>

namespace vantrel {

bool LineQueue::enter(const std::string& line, Job job) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto [held, free] = held_.try_emplace(line);
    if (!free) {
        held->second.push_back(std::move(job));
    }
    return free;
}

LineQueue::Job LineQueue::leave(const std::string& line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto held = held_.find(line);
    if (held == held_.end()) {
        return nullptr;
    }
    if (held->second.empty()) {
        held_.erase(held);
        return nullptr;
    }
    // The entry stays in place, so the line passes straight to this job and enter cannot find it
    // free in between.
    Job next = std::move(held->second.front());
    held->second.pop_front();
    return next;
}

std::vector<LineQueue::Job> LineQueue::takeWaiting() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Job> waiting;
    for (auto& [line, jobs] : held_) {
        for (Job& job : jobs) {
            waiting.push_back(std::move(job));
        }
        // The entries themselves remain: requests still running hold those lines until leave
        // erases them.
        jobs.clear();
    }
    return waiting;
}

}  // namespace vantrel
