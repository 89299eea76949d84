#pragma once

#include "link/ConnectionParams.h"
#include "link/LineLock.h"
#include "link/LinkOptions.h"
#include "link/LinkStatistics.h"
#include "link/ModbusContext.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// The error text of a transfer whose answer was followed by more bytes within the silent
// interval: it may have been a late answer to an earlier request, so it was not taken.
inline constexpr const char* kAnswerNotAlone =
    "Answer not taken: more bytes followed it on the line";

// The error text of a transfer that was not sent because its slave may still send an answer
// to an earlier request that failed, and its answers to the requests in between could not be
// told apart from that one.
inline constexpr const char* kOutOfStep = "Not sent: the slave may still answer an earlier request";

// One libmodbus RTU master context, opened for one operation and released (close, then free)
// exactly once when the object goes away. While it is connected it holds its serial line's lock,
// so two links never talk on one line at once. A transfer that failed leaves the line dirty for
// its slave until a late answer can no longer start; the next transfer to that slave, on this
// link or any later one, drains the line first. It also leaves the slave owing that answer,
// however late it may come, until the slave has answered a request of another form.
class RtuLink {
  public:
    // Converts `baud` first (std::stoi rules; throws std::invalid_argument or std::out_of_range
    // before any library call), then creates, configures and connects the context. Returns
    // nullptr after printing the failure line when the context is refused or the connect fails;
    // `failure`, when given, receives that line (also when the options keep it off the console).
    static std::unique_ptr<RtuLink> open(const ConnectionParams& params, const LinkOptions& options,
                                         std::string* failure = nullptr);

    ~RtuLink();
    RtuLink(const RtuLink&) = delete;
    RtuLink& operator=(const RtuLink&) = delete;
    RtuLink(RtuLink&&) = delete;
    RtuLink& operator=(RtuLink&&) = delete;

    // Function 0x03 into `words` (resized to `count`). False on failure; see lastError().
    // A slave address the library refuses (outside 0 to 247) fails every transfer with
    // EINVAL, sending nothing. A transfer answered by another slave is sent once more, after
    // the line was drained. An answer is taken only once the line has stayed quiet after it
    // for the silent interval; a read whose answer was followed by more bytes is sent once
    // more after the line was drained, a write fails with kAnswerNotAlone. A slave that may
    // still answer a request that failed is first asked for something whose answer cannot be
    // confused with that one; when it does not answer that, the transfer fails with that
    // failure ("Connection timed out"), sending nothing, and with kOutOfStep when its answers
    // still cannot be told apart after two tries.
    bool readRegisters(int address, int count, std::vector<uint16_t>& words);
    // Function 0x04 (input registers), with the same checks and failures.
    bool readInputRegisters(int address, int count, std::vector<uint16_t>& words);
    // Function 0x06.
    bool writeRegister(int address, uint16_t value);
    // Function 0x10.
    bool writeRegisters(int address, const std::vector<uint16_t>& words);

    // modbus_strerror of the errno that the last failed transfer left.
    const std::string& lastError() const { return lastError_; }

  private:
    using TimePoint = std::chrono::steady_clock::time_point;
    // How long the line keeps quiet before a request, and how long the library waits for an
    // answer.
    struct Timing {
        std::chrono::microseconds silence;          // 3.5 characters
        std::chrono::microseconds listen;           // the same, plus the adapter's latency
        std::chrono::microseconds responseTimeout;  // as the library applies it
    };

    RtuLink(ModbusContext context, std::unique_ptr<LineLock> lock, Timing timing, int slave,
            bool addressable, LinkStatistics::Counting counting);
    enum class Kind { Read, Write };
    using Shape = LineLock::Shape;
    // What an exchange asks for: its kind, the address and the form of its answer.
    struct Request {
        Kind kind;
        int address;
        Shape shape;
    };
    template <typename Transfer>
    bool exchange(const Request& request, Transfer transfer);
    void beginExchange();
    bool lineStaysQuiet();
    bool resynchronise(const Request& next);
    int syncCount(const Request& next) const;
    void drain(TimePoint horizon);
    // When a request went out, and when the slave can have heard it at the latest.
    struct Sent {
        TimePoint at;
        TimePoint heardBy;
    };
    Sent now() const;
    bool finish(int rc, int error, Sent sent, Shape shape);
    void markDirty(Sent sent);
    bool refuse();
    bool readable(int address, int count) const;

    // Declared after the lock, so the port is closed before the line is given back.
    std::unique_ptr<LineLock> lock_;
    ModbusContext context_;
    Timing timing_;
    int slave_;
    bool addressable_;  // false: every transfer fails with EINVAL and sends nothing
    bool pendingFlush_ = true;
    std::string lastError_;
    LinkStatistics::Counting counting_;
};

}  // namespace vantrel
