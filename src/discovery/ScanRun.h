#pragma once

#include "discovery/ScanPlan.h"

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::discovery {

// The most serial lines one scan probes at the same time; further lines wait for one of them.
inline constexpr std::size_t kMaxLinesAtOnce = 16;

// How a scan stands.
struct ScanStatus {
    enum class State { running, done, failed, cancelled };
    State state = State::running;
    uint64_t probesDone = 0;
    uint64_t probesTotal = 0;
    double elapsedSeconds = 0;
    // The finds that the final answer will hold, in its order, as far as they are known.
    Json::Value finds{Json::arrayValue};
    std::exception_ptr error;  // what ended the scan, when it failed
};

// The text of a state as the status answer gives it.
const char* stateName(ScanStatus::State state);

// Raised by deliver() for a scan that was cancelled before its end.
class ScanCancelled : public std::runtime_error {
  public:
    ScanCancelled() : std::runtime_error("the scan was cancelled before its end") {}
};

// One run of a scan plan. Different serial lines are probed side by side, at most
// kMaxLinesAtOnce at a time, one thread per line; the probes of one line are made one after
// the other in plan order, each taking the line's lock for itself alone, so other requests
// for the line take their turn between two probes. The finds are put back into plan order,
// so the answer is that of the probes made one after the other.
class ScanRun {
  public:
    explicit ScanRun(ScanPlan plan);
    ~ScanRun() = default;
    ScanRun(const ScanRun&) = delete;
    ScanRun& operator=(const ScanRun&) = delete;
    ScanRun(ScanRun&&) = delete;
    ScanRun& operator=(ScanRun&&) = delete;

    // Makes the probes of the plan and returns once every line is done or stopped. Called once;
    // the calling thread scans lines too. Nothing escapes it.
    void run() noexcept;
    // No further probe starts; run() returns after the probes in flight. No effect once ended.
    void cancel();
    // Returns once run() has returned.
    void awaitEnd();
    bool ended() const;
    std::chrono::steady_clock::time_point endedAt() const;

    ScanStatus status() const;
    // After run(): appends the finds to `result` (which stays null when there are none), then
    // raises the error that ended the scan, or ScanCancelled.
    void deliver(Json::Value& result) const;

  private:
    // A probe's place in the order of the plan.
    struct Position {
        std::size_t pass;
        int64_t address;
        bool operator<(const Position& other) const {
            return pass != other.pass ? pass < other.pass : address < other.address;
        }
    };
    struct Find {
        int64_t address;
        Json::Value element;
    };

    void scanLines() noexcept;
    void scanLine(const std::vector<std::size_t>& passes, Position& at);
    void scanPass(std::size_t index, Position& at);
    std::optional<Json::Value> probe(const ScanPass& pass, int64_t address) const;
    std::optional<Json::Value> probeSunSpecPass(const ScanPass& pass,
                                                const ConnectionParams& candidate) const;
    bool mayProbe(const Position& at) const;
    void record(const Position& at, Json::Value element);
    void failAt(const Position& at, std::exception_ptr error);
    bool kept(const Position& at) const;
    Json::Value findsSoFar() const;

    const ScanPlan plan_;
    std::vector<std::vector<std::size_t>> lines_;  // the passes of each line, in plan order
    const std::chrono::steady_clock::time_point startedAt_;

    mutable std::mutex mutex_;
    std::condition_variable endChanged_;
    std::vector<std::vector<Find>> finds_;  // per pass, in address order
    std::optional<Position> failedAt_;      // the first probe a failure while probing ended
    std::exception_ptr failure_;
    bool cancelled_ = false;
    bool ended_ = false;
    std::chrono::steady_clock::time_point endedAt_;
    std::atomic<uint64_t> probesDone_{0};
    std::atomic<std::size_t> nextLine_{0};
};

}  // namespace vantrel::discovery
