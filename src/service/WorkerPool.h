#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

// A fixed number of threads that run jobs in the order they were submitted. A job that finds
// every thread busy waits in the queue for the next free one. A job that finds threads free
// goes to the one that became free last: its stack and data are still in the caches and its
// core is the least likely to have gone to sleep, so the job starts sooner and costs less.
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
    // Takes out the jobs no thread has started, oldest first, for the caller to run or drop.
    std::deque<Job> takeQueued();
    // Refuses new jobs, lets the threads run every job already queued, and joins them.
    void drain();

  private:
    // A thread waiting for work, woken on its own so that exactly it takes the job handed to it.
    struct Idle {
        std::condition_variable wake;
        Job job;
    };

    void work();
    bool next(Idle& self, Job& job);

    std::mutex mutex_;
    std::deque<Job> queue_;    // jobs no thread was free for, oldest first
    std::vector<Idle*> idle_;  // free threads, the one that became free last at the back
    bool draining_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vantrel
