#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel {

// Exclusive use of one serial line by one link, from before its connect to its release.
// libmodbus neither locks a port nor keeps the line quiet between exchanges, so two masters on
// one line would read each other's frames. Lines are told apart by the canonical path of the
// port (realpath, or the text itself when the path does not resolve); links on different
// lines never wait for each other. The table also keeps, per line, when the last exchange on
// it ended, so the next request keeps the silent interval even across links, which slaves
// may still answer an exchange that failed, so the next link that takes the line drains it,
// and which slaves still owe an answer of which form, whatever its delay.
class LineLock {
  public:
    // Waits until no other link holds the line that `port` names. Throws std::logic_error if
    // the calling thread holds that line already (it would wait for itself forever).
    explicit LineLock(const std::string& port);
    // The same for a port already resolved to its canonical path, as the serial port check
    // gives it: resolving it again would only repeat the same system calls.
    struct Canonical {};
    LineLock(Canonical, const std::string& line);
    ~LineLock();
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;
    LineLock(LineLock&&) = delete;
    LineLock& operator=(LineLock&&) = delete;

    // Returns once `interval` has passed since the last exchange on the line ended; at once
    // when the line has been quiet that long.
    void awaitSilence(std::chrono::microseconds interval) const;
    // Records that an exchange on the line ended now.
    void markExchangeEnd();

    using TimePoint = std::chrono::steady_clock::time_point;
    // What is known of the answer to an exchange that failed.
    struct LateAnswer {
        TimePoint horizon;     // it may still start up to here
        TimePoint ownHorizon;  // the same, counted from the request as sent
        TimePoint expiry;      // it is over by then, a whole frame long
    };
    // Records that an exchange with `slave` failed and may still be answered.
    void markDirty(int slave, const LateAnswer& late);
    // The horizon a drain must cover before `slave` is asked anything, when a late answer of
    // that slave may still come; nothing on a line whose exchanges with it went well.
    std::optional<TimePoint> dirtyHorizon(int slave) const;
    // Whether a late answer of any slave may still come.
    bool dirty() const;
    // Until when the line may still carry a late answer, counted from each request as sent.
    std::optional<TimePoint> busyUntil() const;
    // Records that the line was heard quiet up to `coveredUntil` (a drain): every slave whose
    // horizon lies at or before it can no longer answer late.
    void markDrained(TimePoint coveredUntil);

    // The form of an answer: its function code and register count.
    struct Shape {
        int function;
        int count;
        bool operator==(const Shape& other) const {
            return function == other.function && count == other.count;
        }
    };
    // Records that `slave` may still send an answer of that form to a request that failed,
    // however late. Forgotten only by markInStep(), never by time.
    void markOwed(int slave, Shape shape);
    // Whether `slave` may still send an answer that was never heard.
    bool owes(int slave) const;
    // Whether it may still send one of that form.
    bool owes(int slave, Shape shape) const;
    // Records that `slave` answered a request after all those it owed answers to: a slave
    // answers in turn, so those answers have come (and were not taken) or never will.
    void markInStep(int slave);

    // The key under which `port` is locked.
    static std::string canonicalLine(const std::string& port);

    struct Line;  // the state of one line, private to the table

  private:
    void take(const std::string& key);

    std::shared_ptr<Line> line_;
};

}  // namespace vantrel
