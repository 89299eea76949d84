#include "link/RtuLink.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>

#include "common/Console.h"
#include "common/ConsoleText.h"
#include "link/LineDrain.h"
#include "link/LineLock.h"
#include "link/LinkFailure.h"
#include "link/RegisterRange.h"
#include "link/SerialPortCheck.h"
#include "link/SilentInterval.h"

namespace vantrel {
namespace {

bool validRange(int address, int count, int limit) {
    return count >= 1 && count <= limit && isRegisterRange(address, count);
}

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// The response timeout the library applies, set by the caller or its default.
microseconds responseTimeout(modbus_t* ctx) {
    uint32_t seconds = 0;
    uint32_t micros = 0;
    modbus_get_response_timeout(ctx, &seconds, &micros);
    return std::chrono::seconds(seconds) + microseconds(micros);
}

// A drain ends once the line has been quiet this long after its horizon. USB serial adapters
// hand bytes over in bursts (FTDI's latency timer is 16 ms), so a byte sent just before the
// horizon may be heard up to that much later; quieter than that, and than 3.5 characters, a
// line carries no frame.
constexpr microseconds kDrainQuiet(20000);
// A line that never goes quiet (noise, a device that keeps talking) is drained no longer than
// this past the horizon, or a response timeout if that is longer.
constexpr microseconds kDrainLimit(1000000);

// The longest RTU frame, 256 characters, at the line's rate: a late answer that started by
// the horizon is over by then.
microseconds longestFrame(microseconds silence) {
    return silence * 256 * 2 / 7;
}

// Added to a late answer's horizon: the request's own transmission (8 characters, 8 ms at
// 9600 baud, 67 ms at 1200), which the device waits for before its clock starts, and a tenth of
// the timeout for the scheduling of the device, a gateway or this machine.
microseconds lateMargin(microseconds silence, microseconds timeout) {
    return silence * 8 * 2 / 7 + timeout / 10;
}

// An exception is a whole answer of the slave asked.
bool isException(int error) {
    return error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX;
}

// Errors after which the line holds nothing more of the exchange: an exception, and "Too many
// data", which sends nothing.
bool leavesLineClean(int error) {
    return isException(error) || error == EMBMDATA;
}

}  // namespace

std::unique_ptr<RtuLink> RtuLink::open(const ConnectionParams& params, const LinkOptions& options,
                                       std::string* failure) {
    const int baud = std::stoi(params.baud);
    // Told before anything opens the port, which then is opened by the path that was checked.
    const PortVerdict port = SerialPortCheck::process().confirm(params.port);
    std::unique_ptr<LineLock> lock;  // declared first, so the line is given back last
    ModbusContext ctx =
        ModbusContext::rtu(port.path, baud, params.parity, params.data, params.stop - '0');
    if (!ctx) {
        reportLinkFailure(text::kContextFailed, true, failure);
        return nullptr;
    }
    const bool addressable = applyLinkOptions(ctx.get(), params.slaveid, options);
    const auto silence = silentInterval(baud, params.data, params.parity, params.stop);
    const Timing timing{silence, silence + adapterLatency(port.path), responseTimeout(ctx.get())};
    if (!port.serial()) {  // answered as a port that does not open
        reportLinkFailure(text::kConnectionFailed + port.reason, options.reportConnectFailure,
                          failure);
        return nullptr;
    }
    // Taken only now: a link that waits for its line holds no open port meanwhile.
    lock = std::make_unique<LineLock>(LineLock::Canonical{}, port.path);
    if (!ctx.connect()) {
        const int error = errno;
        reportLinkFailure(text::kConnectionFailed + std::string(modbus_strerror(error)),
                          options.reportConnectFailure, failure);
        return nullptr;  // frees the context (no close), then releases the line
    }
    // Whatever waits on the line is an answer to an earlier exchange, never to ours: the first
    // exchange flushes it (see beginExchange), after the silent interval, so nothing that came
    // in meanwhile passes either.
    // Counted only now: a port that does not open is no line.
    LinkStatistics::Counting counting;
    if (options.statistics != nullptr) {
        counting = options.statistics->counting(port.path, params.slaveid);
    }
    return std::unique_ptr<RtuLink>(new RtuLink(std::move(ctx), std::move(lock), timing,
                                                params.slaveid, addressable, counting));
}

RtuLink::RtuLink(ModbusContext context, std::unique_ptr<LineLock> lock, Timing timing, int slave,
                 bool addressable, LinkStatistics::Counting counting)
    : lock_(std::move(lock)),
      context_(std::move(context)),
      timing_(timing),
      slave_(slave),
      addressable_(addressable),
      counting_(counting) {}

// The context closes and frees itself before lock_ goes, so the next link finds the line free.
RtuLink::~RtuLink() = default;

// The address rule: a late answer carries the address of the slave that sends it, so a
// transfer to another slave than a late one need not drain the line first. If a foreign answer
// comes all the same (libmodbus checks the address), the failure made the line dirty for this
// slave, whose own answer may still follow: the repeat drains the line, then asks again.
// A late answer of the slave asked cannot be told by its address, nor by its form when it
// answers a request like this one. Two rules keep it out, whatever its delay. A slave answers
// its requests in turn, so once it owes an answer (a request to it failed), it is asked for
// something of another form first, and only its answer to that puts it back in step (see
// resynchronise). And a late answer that crosses this request is followed by the answer to
// it (see lineStaysQuiet). A read whose answer was not alone is asked once more; a write is
// not, for the slave may have carried it out, and an unasked repeat may not be what the
// caller wants: it fails.
template <typename Transfer>
bool RtuLink::exchange(const Request& request, Transfer transfer) {
    for (int attempt = 0;; ++attempt) {
        beginExchange();
        if (lock_->owes(slave_) && !resynchronise(request)) {
            return false;
        }
        const Sent sent = now();
        const int rc = transfer();
        const int error = errno;
        const bool ok = finish(rc, error, sent, request.shape);
        const bool answered = rc != -1 || isException(error);
        if (answered && !lineStaysQuiet()) {
            lock_->markOwed(slave_, request.shape);
            if (request.kind == Kind::Read && attempt == 0) {
                continue;
            }
            lastError_ = kAnswerNotAlone;
            return false;
        }
        if (answered) {
            lock_->markInStep(slave_);
        }
        if (ok || error != EMBBADSLAVE || attempt > 0) {
            return ok;
        }
    }
}

// Asks the slave that owes an answer for registers at the coming request's address, in a
// count that no answer it owes has and the coming request's answer has not either: its answer
// then cannot be one it owes, nor can it pass later for the coming request's. Any answer of
// that form (an exception too) comes after every one it owed. A slave that does not answer it
// stays out of step; its failure is the transfer's (a silent slave's "Connection timed out"),
// and a slave still out of step after two tries is kOutOfStep.
bool RtuLink::resynchronise(const Request& next) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int count = syncCount(next);
        if (count == 0) {
            break;
        }
        if (attempt > 0) {
            beginExchange();
        }
        const int start = std::min(next.address, static_cast<int>(kRegisterCount) - count);
        std::vector<uint16_t> words(static_cast<std::size_t>(count));
        const Sent sent = now();
        const int rc = modbus_read_registers(context_.get(), start, count, words.data());
        const int error = errno;
        finish(rc, error, sent, Shape{MODBUS_FC_READ_HOLDING_REGISTERS, count});
        const bool answered = rc != -1 || isException(error);
        if (answered && lineStaysQuiet()) {
            lock_->markInStep(slave_);
            return true;
        }
        // Tried again only after a frame of this slave in another form (EMBBADDATA), or one
        // that was not alone: most likely an answer it owed, now out of the way.
        if (!answered && error != EMBBADDATA) {
            return false;
        }
        lock_->markOwed(slave_, Shape{MODBUS_FC_READ_HOLDING_REGISTERS, count});
    }
    lastError_ = kOutOfStep;
    return false;
}

// The smallest register count for a read of holding registers that is neither owed nor that of
// the coming request; 0 if there is none.
int RtuLink::syncCount(const Request& next) const {
    for (int count = 1; count <= kMaxReadRegisters; ++count) {
        const Shape shape{MODBUS_FC_READ_HOLDING_REGISTERS, count};
        if (!(shape == next.shape) && !lock_->owes(slave_, shape)) {
            return count;
        }
    }
    return 0;
}

// When a request goes out now, and when the slave can have heard it at the latest.
RtuLink::Sent RtuLink::now() const {
    const TimePoint sent = Clock::now();
    return {sent, std::max(sent, lock_->busyUntil().value_or(sent))};
}

// A count above the read limit goes to the library, which refuses it without sending anything.
bool RtuLink::readable(int address, int count) const {
    return addressable_ && count >= 1 &&
           isRegisterRange(address, std::min(count, kMaxReadRegisters));
}

bool RtuLink::readRegisters(int address, int count, std::vector<uint16_t>& words) {
    if (!readable(address, count)) {
        return refuse();
    }
    words.assign(static_cast<std::size_t>(count), 0);
    return exchange({Kind::Read, address, {MODBUS_FC_READ_HOLDING_REGISTERS, count}}, [&] {
        return modbus_read_registers(context_.get(), address, count, words.data());
    });
}

bool RtuLink::readInputRegisters(int address, int count, std::vector<uint16_t>& words) {
    if (!readable(address, count)) {
        return refuse();
    }
    words.assign(static_cast<std::size_t>(count), 0);
    return exchange({Kind::Read, address, {MODBUS_FC_READ_INPUT_REGISTERS, count}}, [&] {
        return modbus_read_input_registers(context_.get(), address, count, words.data());
    });
}

bool RtuLink::writeRegister(int address, uint16_t value) {
    if (!addressable_ || !validRange(address, 1, 1)) {
        return refuse();
    }
    return exchange({Kind::Write, address, {MODBUS_FC_WRITE_SINGLE_REGISTER, 1}},
                    [&] { return modbus_write_register(context_.get(), address, value); });
}

bool RtuLink::writeRegisters(int address, const std::vector<uint16_t>& words) {
    const int count =
        static_cast<int>(std::min(words.size(), static_cast<std::size_t>(kRegisterCount)));
    if (!addressable_ || count < 1 ||
        !isRegisterRange(address, std::min(count, kMaxWriteRegisters))) {
        return refuse();
    }
    return exchange({Kind::Write, address, {MODBUS_FC_WRITE_MULTIPLE_REGISTERS, count}}, [&] {
        return modbus_write_registers(context_.get(), address, count, words.data());
    });
}

// Nothing of this on a line whose exchanges went well: a lookup, the silent interval, and the
// one flush before a link's first request.
void RtuLink::beginExchange() {
    bool flush = pendingFlush_;
    if (const auto horizon = lock_->dirtyHorizon(slave_)) {
        drain(*horizon);
        flush = true;
    }
    lock_->awaitSilence(timing_.silence);
    // Before the first request a late answer to the line's previous exchange may have come in
    // while this link waited out the silence, and another slave that is late may have answered
    // by now; neither must pass for the answer to this request.
    if (flush || lock_->dirty()) {
        modbus_flush(context_.get());
    }
    pendingFlush_ = false;
    // Whatever came since the line was last read is no answer to the request about to go: a
    // late answer, whose rest may still be on its way. The request waits until the line has
    // been quiet for the silent interval after its last byte.
    const int fd = modbus_get_socket(context_.get());
    if (discardWaiting(fd)) {
        counting_.lateAnswerDrained();
        const TimePoint now = Clock::now();
        drainLine(fd, now, timing_.listen, now + kDrainLimit);
        lock_->markExchangeEnd();
    }
}

// Before an answer (or an exception) is taken, the line must stay quiet for the silent
// interval after it, as after every frame. A byte within it means that the frame was not
// the slave's answer to this request but a late one to an earlier request of the same form,
// followed by the answer to this one; or that the line is noisy. Either way the frame is not
// taken, and the line is drained until it is quiet again. On a healthy line the listening
// costs nothing more than the silent interval that the next request waits for anyway.
bool RtuLink::lineStaysQuiet() {
    const int fd = modbus_get_socket(context_.get());
    if (staysQuiet(fd, timing_.listen)) {
        return true;
    }
    counting_.lateAnswerDrained();
    const TimePoint now = Clock::now();
    drainLine(fd, now, std::max<Clock::duration>(kDrainQuiet, timing_.listen), now + kDrainLimit);
    lock_->markExchangeEnd();
    return false;
}

// Listens until a late answer of this slave can no longer start, and to its end if one did.
void RtuLink::drain(TimePoint horizon) {
    const TimePoint limit = horizon + std::max(timing_.responseTimeout, kDrainLimit);
    const Drained drained =
        drainLine(modbus_get_socket(context_.get()), horizon, kDrainQuiet, limit);
    if (drained.heard) {
        counting_.lateAnswerDrained();
    }
    lock_->markDrained(drained.stoppedAt - kDrainQuiet);
}

// A failure that leaves the line dirty also leaves the slave owing an answer of the form asked.
bool RtuLink::finish(int rc, int error, Sent sent, Shape shape) {
    counting_.record(rc, error);
    // A timed-out exchange has already kept the line quiet for the whole response timeout,
    // longer than any silent interval, so the next request need not wait again.
    if (rc != -1 || error != ETIMEDOUT) {
        lock_->markExchangeEnd();
    }
    if (rc != -1) {
        return true;
    }
    lastError_ = modbus_strerror(error);
    if (!leavesLineClean(error)) {
        markDirty(sent);
        lock_->markOwed(slave_, shape);
    }
    return false;
}

// A device that missed the response timeout may still answer, and its answer has the shape of
// the next answer it gives. Up to one full response timeout after the request's own timeout
// ended (when the library gave up, or would have, had a bad answer not ended the wait first)
// an answer is still taken for possible; it then lasts a frame at most. A request sent while
// another slave might still answer late may be heard only once that answer is out (by a device
// that was busy, or through a gateway that passes one frame at a time), so its own timeout
// counts from there.
void RtuLink::markDirty(Sent sent) {
    const auto timeout = timing_.responseTimeout;
    const auto margin = lateMargin(timing_.silence, timeout);
    LineLock::LateAnswer answer{};
    answer.ownHorizon = std::max(Clock::now(), sent.at + timeout) + timeout + margin;
    answer.horizon = std::max(answer.ownHorizon, sent.heardBy + 2 * timeout + margin);
    answer.expiry = answer.horizon + longestFrame(timing_.silence) + kDrainQuiet;
    lock_->markDirty(slave_, answer);
}

bool RtuLink::refuse() {
    lastError_ = modbus_strerror(EINVAL);
    return false;
}

}  // namespace vantrel
