#pragma once

#include <modbus.h>

#include <cstdint>
#include <limits>

// The one rule of which registers a request can name. A request carries a register address in
// 16 bits (libmodbus cuts a larger one down to another register without a word), and reads or
// writes at most as many registers as libmodbus takes in one request.
namespace vantrel {

inline constexpr long long kFirstRegister = 0;
inline constexpr long long kLastRegister = std::numeric_limits<uint16_t>::max();
// Registers in the address space: 0 to kLastRegister.
inline constexpr long long kRegisterCount = kLastRegister + 1;

inline constexpr int kMaxReadRegisters = MODBUS_MAX_READ_REGISTERS;
inline constexpr int kMaxWriteRegisters = MODBUS_MAX_WRITE_REGISTERS;

// Whether `address` names a register.
constexpr bool isRegisterAddress(long long address) {
    return address >= kFirstRegister && address <= kLastRegister;
}

// Whether the `count` registers from `first` on all lie in the address space.
constexpr bool isRegisterRange(long long first, long long count) {
    return first >= kFirstRegister && count >= 0 && first + count <= kRegisterCount;
}

}  // namespace vantrel
