#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

// A fixed number of threads that run jobs in the order they were submitted. A job that finds
// every thread busy waits in the queue for the next free one.
class WorkerPool {
  public:
    using Job = std::function<void()>;

    explicit WorkerPool(std::size_t threads);
    // Drains the pool (see drain()).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    WorkerPool(WorkerPool&&) = delete;
    WorkerPool& operator=(WorkerPool&&) = delete;

    // Queues a job; false once the pool is draining, and the job is not run. A job must not
    // throw.
    bool submit(Job job);
    // Refuses new jobs, lets the threads run every job already queued, and joins them.
    void drain();

  private:
    void work();
    bool next(Job& job);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool draining_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vantrel
