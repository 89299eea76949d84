/*
 * Table-driven tests check how a revert time and an enable switch are turned into 16-bit register
 * words. Each table row holds a register description, an input and the expected words or refusal
 * text. The two tests loop over their tables, pass each row to the planner and hand the result to
 * one shared check, which prints the row's name on failure.
 */
#include "control/LimitSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vantrel::control {
namespace {

using Kind = LimitWrite::Kind;

// A planned write gives `words`, or, where `words` is empty, is refused with a reason that
// holds `reasonPart`.
void expectPlanned(const LimitWrite& write, const std::vector<uint16_t>& words,
                   const char* reasonPart, const char* name) {
    // An empty list stands for a refusal, so a row cannot expect a successful plan with no words.
    if (words.empty()) {
        EXPECT_EQ(write.kind, Kind::kOutOfRange) << name;
        EXPECT_NE(write.reason.find(reasonPart), std::string::npos) << name << ": " << write.reason;
    } else {
        EXPECT_EQ(write.kind, Kind::kWrite) << name << ": " << write.reason;
        EXPECT_EQ(write.words, words) << name;
    }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

struct RevertCase {
    const char* name;
    const char* type;
    // The first flag puts the low word of a pair first, the second swaps the bytes within a word.
    catalogue::WordLayout layout;
    // Seconds per register count: the planner divides by it, so 60 s at 0.001 becomes 60000.
    double gain;
    int seconds;
    std::vector<uint16_t> words;  // empty: refused
    const char* reasonPart;
};

const RevertCase kRevertCases[] = {
    {"seconds", "uint16", {}, 1, 60, {60}, ""},
    {"never", "uint16", {}, 1, 0, {0}, ""},
    {"milliseconds_exact", "uint16", {}, 0.001, 60, {60000}, ""},
    {"tens_of_seconds_truncate_down", "uint16", {}, 10, 65, {6}, ""},
    {"bytes_swapped", "uint16", {false, true}, 1, 1, {0x0100}, ""},
    {"pair_high_first", "uint32", {}, 0.001, 3600, {0x0036, 0xEE80}, ""},
    {"pair_low_first", "uint32", {true, false}, 0.001, 3600, {0xEE80, 0x0036}, ""},
    {"milliseconds_beyond_uint16", "uint16", {}, 0.001, 70, {}, "70000 is out of range"},
    {"negative", "uint32", {}, 1, -5, {}, "revert time -5 s"},
    {"gain_zero", "uint16", {}, 0, 60, {}, "gain 0 is zero or not finite"},
    {"gain_infinite", "uint16", {}, kInf, 60, {}, "not finite"},
    {"signed_type",
     "int16",
     {},
     1,
     60,
     {},
     "cannot be a revert time register; it is uint16 or uint32"},
    {"float_type", "float32", {}, 1, 60, {}, "cannot be a revert time register"},
};

TEST(RevertTimeWords, FollowTheRegistersTypeOrderAndGain) {
    for (const RevertCase& c : kRevertCases) {
        expectPlanned(planRevertWrite(RevertRegister{c.type, c.layout, c.gain}, c.seconds), c.words,
                      c.reasonPart, c.name);
    }
}

struct EnableCase {
    const char* name;
    // Rows give type, layout, enabling value, disabling value, and whether a limit of 100 % or
    // more selects the disabling value.
    EnableRegister reg;
    int percent;
    std::vector<uint16_t> words;  // empty: refused
    const char* reasonPart;
};

// With that last flag set, 99 and -1 enable while 100 and 200 disable. The type bounds the value:
// -1 fits int16 as 0xFFFF but is refused for uint16.
const EnableCase kEnableCases[] = {
    {"below_full", {"uint16", {}, 1, 0, true}, 99, {1}, ""},
    {"full_disables", {"uint16", {}, 1, 0, true}, 100, {0}, ""},
    {"full_stays_enabled", {"uint16", {}, 1, 0, false}, 100, {1}, ""},
    {"negative_limit_enables", {"uint16", {}, 1, 0, true}, -1, {1}, ""},
    {"own_values", {"uint16", {}, 0xA5A5, 0x5A5A, true}, 200, {0x5A5A}, ""},
    {"int16_minus_one", {"int16", {}, -1, 0, false}, 57, {0xFFFF}, ""},
    {"bytes_swapped", {"uint16", {false, true}, 1, 0, false}, 57, {0x0100}, ""},
    {"uint16_refuses_negative", {"uint16", {}, -1, 0, false}, 57, {}, "enable register value -1"},
    {"int16_refuses_40000", {"int16", {}, 40000, 0, false}, 57, {}, "int16 takes -32768 to 32767"},
    {"pair_type",
     {"uint32", {}, 1, 0, false},
     57,
     {},
     "cannot be an enable register; it is uint16 or int16"},
};

TEST(EnableWords, TakeTheValueForTheLimit) {
    for (const EnableCase& c : kEnableCases) {
        expectPlanned(planEnableWrite(c.reg, c.percent), c.words, c.reasonPart, c.name);
    }
}

}  // namespace
}  // namespace vantrel::control
