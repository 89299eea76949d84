#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantrel::test {

using namespace std::chrono_literals;

// Holds the threads that enter it until the test opens it, and counts them, so a test can see
// how many jobs run at once.
class Gate {
  public:
    // Blocks the calling thread until open() (at once when already open).
    void enterAndWait();
    // True once at least `count` threads wait inside; false at the deadline.
    bool waitInside(int count, std::chrono::milliseconds deadline = 30s);
    int inside();
    // The most threads that were inside at once.
    int peak();
    void open();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    int peak_ = 0;
    bool open_ = false;
};

}  // namespace vantrel::test
