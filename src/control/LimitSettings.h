#pragma once

#include "catalogue/FieldType.h"
#include "control/ExportLimitValue.h"

#include <optional>
#include <string>

// The words of the two registers that many inverters want beside the limit itself: the switch
// that puts the limit in force, and the time after which the device drops a limit that its
// controller has stopped refreshing. Pure: no catalogue, no link.
namespace vantrel::control {

// What an "exportLimitEnable" entry says about its register.
struct EnableRegister {
    std::string type;  // "uint16" or "int16"
    catalogue::WordLayout layout;
    int enableValue = 1;
    int disableValue = 0;
    bool disableAtFull = false;  // a limit of 100 % or more switches the limit off
};

// What an "exportLimitRevertSeconds" entry says about its register.
struct RevertRegister {
    std::string type;  // "uint16" or "uint32"
    catalogue::WordLayout layout;
    double gain = 1;  // seconds per register unit (0.001 for a register in milliseconds)
};

// The enable value for a limit below 100 %, and for one of 100 % or more unless the register
// is told to switch off at full power. Refused (kOutOfRange, with the reason) when the type
// cannot be an enable register or cannot hold the value.
LimitWrite planEnableWrite(const EnableRegister& reg, int percent);

// `seconds` / gain, truncated toward zero as an integer limit is, in the register's type and
// word order (0 means: never revert). Refused when the type cannot hold a revert time or the
// value does not fit it; nothing is wrapped.
LimitWrite planRevertWrite(const RevertRegister& reg, int seconds);

}  // namespace vantrel::control
