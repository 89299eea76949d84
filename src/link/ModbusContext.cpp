/*
 * Owns one libmodbus context and remembers whether it is connected. A context that could not be
 * created is null, and connect() then fails with EINVAL.
 */
#include "link/ModbusContext.h"

#include <modbus.h>

#include <cerrno>
#include <utility>

namespace vantrel {

ModbusContext ModbusContext::rtu(const std::string& port, int baud, char parity, int dataBits,
                                 int stopBits) {
    return ModbusContext(modbus_new_rtu(port.c_str(), baud, parity, dataBits, stopBits));
}

ModbusContext ModbusContext::tcp(const std::string& host, const std::string& service) {
    return ModbusContext(modbus_new_tcp_pi(host.c_str(), service.c_str()));
}

// The source is left null and unconnected, so only one object closes and frees the context.
ModbusContext::ModbusContext(ModbusContext&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      connected_(std::exchange(other.connected_, false)) {}

ModbusContext& ModbusContext::operator=(ModbusContext&& other) noexcept {
    if (this != &other) {
        reset();
        context_ = std::exchange(other.context_, nullptr);
        connected_ = std::exchange(other.connected_, false);
    }
    return *this;
}

bool ModbusContext::connect() {
    if (context_ == nullptr) {
        errno = EINVAL;
        return false;
    }
    // After a failed connect the flag stays false and close() skips modbus_close.
    connected_ = modbus_connect(context_) == 0;
    return connected_;
}

// The caller may still read errno of the last transfer after the close.
void ModbusContext::close() noexcept {
    if (connected_) {
        const int saved = errno;
        modbus_close(context_);
        errno = saved;
    }
    connected_ = false;
}

// Closing comes first because modbus_free releases only the memory, not the open descriptor.
// Calling it again does nothing.
void ModbusContext::reset() noexcept {
    close();
    if (context_ != nullptr) {
        modbus_free(context_);
    }
    context_ = nullptr;
}

}  // namespace vantrel
