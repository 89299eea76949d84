#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace vantrel {

// What one exchange on a line came to, as far as a health view tells outcomes apart, from the
// transfer's result and the errno the library left.
enum class ExchangeOutcome {
    kAnswered,
    kTimeout,        // no answer, or one that stopped half-way
    kBadFrame,       // a bad CRC, or a frame of the wrong length or function
    kException,      // an exception answer of the slave asked
    kForeignAnswer,  // a valid answer from another slave
    kOtherError,     // the line itself failed (gone, reset)
    kNotSent,        // refused by the library before anything went out
};

ExchangeOutcome classifyExchange(int rc, int error);

// The counts of one line or one device at one moment. Times are wall-clock milliseconds since
// the epoch, 0 for never.
struct ExchangeCounts {
    uint64_t exchanges = 0;
    uint64_t timeouts = 0;
    uint64_t badFrames = 0;
    uint64_t exceptions = 0;
    uint64_t foreignAnswers = 0;
    uint64_t lateAnswersDrained = 0;
    int64_t lastSuccessMs = 0;
    std::string lastError;  // modbus_strerror of the last failure; empty: none yet
    int64_t lastErrorMs = 0;
};

// The counters of one line or one device. Each exchange costs a few relaxed atomic additions
// and stores: the answer path takes no lock. Only a failure, which has cost the line a timeout
// or a bad frame already, takes the small lock that keeps its errno and its time together;
// that lock is never held across anything but those two assignments.
class ExchangeCounters {
  public:
    void record(ExchangeOutcome outcome, int error, int64_t nowMs);
    void lateAnswerDrained() { lateAnswersDrained_.fetch_add(1, std::memory_order_relaxed); }
    ExchangeCounts counts() const;

  private:
    std::atomic<uint64_t> exchanges_{0};
    std::atomic<uint64_t> timeouts_{0};
    std::atomic<uint64_t> badFrames_{0};
    std::atomic<uint64_t> exceptions_{0};
    std::atomic<uint64_t> foreignAnswers_{0};
    std::atomic<uint64_t> lateAnswersDrained_{0};
    std::atomic<int64_t> lastSuccessMs_{0};
    mutable std::mutex errorMutex_;
    int lastError_ = 0;
    int64_t lastErrorMs_ = 0;
};

}  // namespace vantrel
