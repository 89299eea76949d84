#pragma once

#include "catalogue/FieldType.h"

#include <cstdint>
#include <string>
#include <vector>

// Turning an export limit (a whole percentage of a nominal power) into the words of the
// register that takes it. Pure: no catalogue, no link.
namespace vantrel::control {

// What the selected field entry says about its register.
struct LimitRegister {
    std::string type;  // a writable type of the field type table ("uint16", "float32", ...)
    std::string unit;  // "percent" or "W"
    double gain = 1;   // a raw register value times gain (times 10^exponent) is the value
    catalogue::WordLayout layout;  // "wordOrder" and "byteOrder"
    int exponent = 0;              // the value of its scale factor register, if it has one
};

// What to do with one export limit register.
struct LimitWrite {
    enum class Kind {
        kWrite,        // send `words`
        kUnknownType,  // the type cannot be written: nothing is sent
        kUnknownUnit,  // nothing is sent; `reason` names the unit
        kOutOfRange,   // the value does not fit the register: nothing is sent; `reason` says why
    };
    Kind kind = Kind::kWrite;
    std::vector<uint16_t> words;  // the register words, in the field's word and byte order
    std::string reason;
};

// The register value is the exact quotient value / gain ("percent") or
// value * nominalPower / (100 * gain) ("W"), divided by 10^exponent, truncated toward zero for
// the integer types and rounded to the nearest float for "float32". A value outside the type's
// range, or that no finite gain defines, is never wrapped into a word.
LimitWrite planLimitWrite(const LimitRegister& reg, int value, int nominalPower);

}  // namespace vantrel::control
