#include "service/WorkerPool.h"

#include <utility>

namespace vantrel {

WorkerPool::WorkerPool(std::size_t threads) {
    idle_.reserve(threads);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

WorkerPool::~WorkerPool() {
    drain();
}

bool WorkerPool::submit(Job job) {
    Idle* free = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (draining_) {
            return false;
        }
        if (idle_.empty()) {
            queue_.push_back(std::move(job));
            return true;
        }
        free = idle_.back();
        idle_.pop_back();
        free->job = std::move(job);
        // Notified under the lock: once it is released the thread may run the job and end,
        // and its Idle with it.
        free->wake.notify_one();
    }
    return true;
}

std::deque<WorkerPool::Job> WorkerPool::takeQueued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(queue_, {});
}

void WorkerPool::drain() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        draining_ = true;
        for (Idle* free : idle_) {
            free->wake.notify_one();
        }
        idle_.clear();  // each of them ends now; a second drain must not touch them
    }
    for (auto& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void WorkerPool::work() {
    Idle self;
    Job job;
    while (next(self, job)) {
        job();
        job = nullptr;
    }
}

// Takes the oldest queued job, or waits until one is handed over; false when the pool drains
// and nothing is left to run.
bool WorkerPool::next(Idle& self, Job& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!queue_.empty()) {
        job = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }
    if (draining_) {
        return false;
    }
    idle_.push_back(&self);
    self.wake.wait(lock, [&] { return self.job != nullptr || draining_; });
    if (self.job == nullptr) {
        return false;  // draining, and only queued jobs were left, which other threads take
    }
    job = std::move(self.job);
    self.job = nullptr;
    return true;
}

}  // namespace vantrel
