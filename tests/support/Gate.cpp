/*
 * One mutex guards the counts and the open flag, and one condition variable serves both sides:
 * entering threads wake waitInside(), and open() releases the held ones.
 */
#include "support/Gate.h"

#include <algorithm>

namespace vantrel::test {

void Gate::enterAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++inside_;
    peak_ = std::max(peak_, inside_);
    // Held threads wait on this variable too, so notify_one could wake one of them instead of
    // waitInside().
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
}

bool Gate::waitInside(int count, std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return inside_ >= count; });
}

int Gate::inside() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return inside_;
}

int Gate::peak() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

void Gate::open() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
    }
    changed_.notify_all();
}

}  // namespace vantrel::test
