#include "link/RtuLink.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>

#include "common/Console.h"
#include "common/ConsoleText.h"
#include "link/LineLock.h"
#include "link/SerialPortCheck.h"
#include "link/SilentInterval.h"

namespace vantrel {
namespace {

// False when the library refuses the slave address (RTU takes 0 to 247): it then keeps no
// address at all, and its next request would stop the process on an assertion.
bool configure(modbus_t* ctx, const ConnectionParams& params, const LinkOptions& options) {
    const bool addressable = modbus_set_slave(ctx, params.slaveid) == 0;
    if (options.responseTimeout) {
        modbus_set_response_timeout(ctx, options.responseTimeout->seconds,
                                    options.responseTimeout->microseconds);
    }
    if (options.debugOff) {
        modbus_set_debug(ctx, 0);
    }
    return addressable;
}

bool validRange(int address, int count, int limit) {
    return address >= 0 && count >= 1 && count <= limit && address + count <= 65536;
}

}  // namespace

std::unique_ptr<RtuLink> RtuLink::open(const ConnectionParams& params, const LinkOptions& options) {
    const int baud = std::stoi(params.baud);
    // Told before anything opens the port, which then is opened by the path that was checked.
    const PortVerdict port = SerialPortCheck::process().confirm(params.port);
    std::unique_ptr<LineLock> lock;  // declared first, so the line is given back last
    ModbusContext ctx =
        ModbusContext::rtu(port.path, baud, params.parity, params.data, params.stop - '0');
    if (!ctx) {
        console::out(text::kContextFailed);
        return nullptr;
    }
    const bool addressable = configure(ctx.get(), params, options);
    if (!port.serial()) {  // answered as a port that does not open
        if (options.reportConnectFailure) {
            console::out(std::string(text::kConnectionFailed) + port.reason);
        }
        return nullptr;
    }
    // Taken only now: a link that waits for its line holds no open port meanwhile.
    lock = std::make_unique<LineLock>(params.port);
    if (!ctx.connect()) {
        const int error = errno;
        if (options.reportConnectFailure) {
            console::out(std::string(text::kConnectionFailed) + modbus_strerror(error));
        }
        return nullptr;  // frees the context (no close), then releases the line
    }
    // Whatever waits on the line is an answer to an earlier exchange, never to ours.
    modbus_flush(ctx.get());
    const auto silence = silentInterval(baud, params.data, params.parity, params.stop);
    return std::unique_ptr<RtuLink>(
        new RtuLink(std::move(ctx), std::move(lock), silence, addressable));
}

RtuLink::RtuLink(ModbusContext context, std::unique_ptr<LineLock> lock,
                 std::chrono::microseconds silence, bool addressable)
    : lock_(std::move(lock)),
      context_(std::move(context)),
      silence_(silence),
      addressable_(addressable) {}

// The context closes and frees itself before lock_ goes, so the next link finds the line free.
RtuLink::~RtuLink() = default;

// A count above the read limit goes to the library, which refuses it without sending anything.
bool RtuLink::readable(int address, int count) const {
    return addressable_ && address >= 0 && count >= 1 &&
           address + std::min(count, MODBUS_MAX_READ_REGISTERS) <= 65536;
}

bool RtuLink::readRegisters(int address, int count, std::vector<uint16_t>& words) {
    if (!readable(address, count)) {
        return refuse();
    }
    words.assign(static_cast<std::size_t>(count), 0);
    beginExchange();
    const int rc = modbus_read_registers(context_.get(), address, count, words.data());
    return finish(rc, errno);
}

bool RtuLink::readInputRegisters(int address, int count, std::vector<uint16_t>& words) {
    if (!readable(address, count)) {
        return refuse();
    }
    words.assign(static_cast<std::size_t>(count), 0);
    beginExchange();
    const int rc = modbus_read_input_registers(context_.get(), address, count, words.data());
    return finish(rc, errno);
}

bool RtuLink::writeRegister(int address, uint16_t value) {
    if (!addressable_ || !validRange(address, 1, 1)) {
        return refuse();
    }
    beginExchange();
    const int rc = modbus_write_register(context_.get(), address, value);
    return finish(rc, errno);
}

bool RtuLink::writeRegisters(int address, const std::vector<uint16_t>& words) {
    const int count = static_cast<int>(std::min<std::size_t>(words.size(), 65536));
    if (!addressable_ || address < 0 || count < 1 ||
        address + std::min(count, MODBUS_MAX_WRITE_REGISTERS) > 65536) {
        return refuse();
    }
    beginExchange();
    const int rc = modbus_write_registers(context_.get(), address, count, words.data());
    return finish(rc, errno);
}

void RtuLink::beginExchange() {
    lock_->awaitSilence(silence_);
    // After a failed exchange the device may still have answered late, and before the first
    // request a late answer to the line's previous exchange may have come in while this link
    // waited out the silence; neither must pass for the answer to this request.
    if (pendingFlush_) {
        modbus_flush(context_.get());
    }
    pendingFlush_ = false;
}

bool RtuLink::finish(int rc, int error) {
    // A timed-out exchange has already kept the line quiet for the whole response timeout,
    // longer than any silent interval, so the next request need not wait again.
    if (rc != -1 || error != ETIMEDOUT) {
        lock_->markExchangeEnd();
    }
    if (rc != -1) {
        return true;
    }
    lastError_ = modbus_strerror(error);
    pendingFlush_ = true;
    return false;
}

bool RtuLink::refuse() {
    lastError_ = modbus_strerror(EINVAL);
    return false;
}

}  // namespace vantrel
