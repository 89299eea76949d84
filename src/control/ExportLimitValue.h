#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Turning an export limit (a whole percentage of a nominal power) into the words of the
// register that takes it. Pure: no catalogue, no link.
namespace vantrel::control {

// What the selected field entry says about its register.
struct LimitRegister {
    std::string type;  // "uint16" (one register) or "uint32" (two, high-order word first)
    std::string unit;  // "percent" or "W"
    double gain = 1;   // a raw register value times gain is the value in the unit
};

// The two units a limit can be written in; the gain is only read for these.
bool isLimitUnit(const std::string& unit);

// What to do with one export limit register.
struct LimitWrite {
    enum class Kind {
        kWrite,        // send `words`
        kUnknownType,  // the type is neither "uint16" nor "uint32": nothing is sent
        kUnknownUnit,  // nothing is sent; `reason` names the unit
        kOutOfRange,   // the value does not fit the register: nothing is sent; `reason` says why
    };
    Kind kind = Kind::kWrite;
    std::vector<uint16_t> words;  // one word, or the high-order then the low-order word
    std::string reason;
};

// The register value is the exact quotient value / gain ("percent") or
// value * nominalPower / (100 * gain) ("W"), truncated toward zero. A value that is negative,
// too large for the register, or that no finite gain defines is never wrapped into a word.
LimitWrite planLimitWrite(const LimitRegister& reg, int value, int nominalPower);

}  // namespace vantrel::control
