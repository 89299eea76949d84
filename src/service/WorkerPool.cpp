#include "service/WorkerPool.h"

namespace vantrel {

WorkerPool::WorkerPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

WorkerPool::~WorkerPool() {
    drain();
}

bool WorkerPool::submit(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (draining_) {
            return false;
        }
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void WorkerPool::drain() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        draining_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void WorkerPool::work() {
    Job job;
    while (next(job)) {
        job();
        job = nullptr;
    }
}

// Waits for a job; false when the pool drains and nothing is left to run.
bool WorkerPool::next(Job& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return draining_ || !queue_.empty(); });
    if (queue_.empty()) {
        return false;
    }
    job = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

}  // namespace vantrel
