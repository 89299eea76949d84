#include "link/TcpLink.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>

#include "common/Console.h"
#include "common/ConsoleText.h"
#include "link/LineLock.h"
#include "link/LinkFailure.h"
#include "link/RegisterRange.h"

namespace vantrel {
namespace {

// Errors after which the connection holds nothing more of the exchange: an exception is a whole
// answer, "Too many data" and a refused address send nothing.
bool leavesConnectionClean(int error) {
    return (error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX) ||
           error == EMBMDATA || error == EINVAL;
}

// libmodbus gives up a connect that its timeout cut short with EINPROGRESS, whose text
// ("Operation now in progress") would tell a user the wrong thing.
int connectError(int error) {
    return error == EINPROGRESS ? ETIMEDOUT : error;
}

}  // namespace

std::unique_ptr<TcpLink> TcpLink::open(const ConnectionParams& params, const LinkOptions& options,
                                       std::string* failure) {
    const TcpEndpoint endpoint{params.host, params.tcpPort};
    // Taken before the connect: a device that takes one connection at a time must never see a
    // second one from this process.
    auto lock = std::make_unique<LineLock>(LineLock::Canonical{}, describeEndpoint(endpoint));
    ModbusContext ctx = ModbusContext::tcp(params.host, std::to_string(params.tcpPort));
    if (!ctx) {
        reportLinkFailure(text::kContextFailed, true, failure);
        return nullptr;
    }
    // libmodbus waits for a TCP connect as long as for an answer, so the caller's response
    // timeout bounds the connect too; without one the library's default stays.
    const bool addressable = applyLinkOptions(ctx.get(), params.slaveid, options);
    if (!ctx.connect()) {
        const int error = connectError(errno);
        reportLinkFailure(text::kConnectionFailed + std::string(modbus_strerror(error)),
                          options.reportConnectFailure, failure);
        return nullptr;
    }
    LinkStatistics::Counting counting;
    if (options.statistics != nullptr) {
        counting = options.statistics->counting(describeEndpoint(endpoint), params.slaveid);
    }
    return std::unique_ptr<TcpLink>(
        new TcpLink(std::move(ctx), std::move(lock), addressable, counting));
}

TcpLink::TcpLink(ModbusContext context, std::unique_ptr<LineLock> lock, bool addressable,
                 LinkStatistics::Counting counting)
    : lock_(std::move(lock)),
      context_(std::move(context)),
      addressable_(addressable),
      counting_(counting) {}

TcpLink::~TcpLink() = default;

// The transaction id already keeps a late answer from passing for the next one; a new
// connection also keeps it from failing the next one.
template <typename Transfer>
bool TcpLink::exchange(Transfer transfer) {
    if (stale_) {
        context_.close();
        if (!context_.connect()) {
            lastError_ = modbus_strerror(connectError(errno));
            return false;  // still stale: the next exchange tries again
        }
        stale_ = false;
    }
    const int rc = transfer();
    const int error = errno;
    counting_.record(rc, error);
    if (rc != -1) {
        return true;
    }
    lastError_ = modbus_strerror(error);
    stale_ = !leavesConnectionClean(error);
    return false;
}

// A count above the read limit goes to the library, which refuses it without sending anything.
bool TcpLink::readable(int address, int count) const {
    return addressable_ && count >= 1 &&
           isRegisterRange(address, std::min(count, kMaxReadRegisters));
}

bool TcpLink::readRegisters(int address, int count, std::vector<uint16_t>& words) {
    if (!readable(address, count)) {
        return refuse();
    }
    words.assign(static_cast<std::size_t>(count), 0);
    return exchange(
        [&] { return modbus_read_registers(context_.get(), address, count, words.data()); });
}

bool TcpLink::readInputRegisters(int address, int count, std::vector<uint16_t>& words) {
    if (!readable(address, count)) {
        return refuse();
    }
    words.assign(static_cast<std::size_t>(count), 0);
    return exchange(
        [&] { return modbus_read_input_registers(context_.get(), address, count, words.data()); });
}

bool TcpLink::writeRegister(int address, uint16_t value) {
    if (!addressable_ || !isRegisterAddress(address)) {
        return refuse();
    }
    return exchange([&] { return modbus_write_register(context_.get(), address, value); });
}

bool TcpLink::writeRegisters(int address, const std::vector<uint16_t>& words) {
    const int count =
        static_cast<int>(std::min(words.size(), static_cast<std::size_t>(kRegisterCount)));
    if (!addressable_ || count < 1 ||
        !isRegisterRange(address, std::min(count, kMaxWriteRegisters))) {
        return refuse();
    }
    return exchange(
        [&] { return modbus_write_registers(context_.get(), address, count, words.data()); });
}

bool TcpLink::refuse() {
    lastError_ = modbus_strerror(EINVAL);
    return false;
}

}  // namespace vantrel
