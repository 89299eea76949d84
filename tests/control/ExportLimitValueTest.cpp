/*
 * Checks the arithmetic that turns a requested limit into register words, without a bus or a
 * service. Two tables feed planLimitWrite with a register description and a request, and compare
 * the kind of outcome, the words and a part of the reason. The first table covers units, gains and
 * ranges in the default layout; the second covers further types, word and byte order and the scale
 * factor's exponent. Two sweeps at the end compare many results with integer arithmetic, because a
 * decimal gain has no exact binary form.
 */
#include "control/ExportLimitValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace vantrel::control {
namespace {

using Kind = LimitWrite::Kind;

// Gains that a table can hold but no register can use. The refusal has to name them as "gain inf",
// "gain -inf" and "gain nan".
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One request against a register in the default layout with exponent 0. Cases that need another
// layout or exponent use FormatCase.
struct Case {
    const char* name;
    const char* type;
    const char* unit;
    double gain;
    int value;
    int nominalPower;
    Kind kind;
    // Left empty in the refusals, where the test then demands that no words are given at all.
    std::vector<uint16_t> words;  // for kWrite
    // An empty text is found in any string, so "" checks nothing. The unknown_type rows use it and
    // rely on the kind alone.
    const char* reasonPart;       // for the refusals: text the reason must hold
};

// The result is truncated toward zero: 57 / 10 gives 5, and 99 % of 3 W, 2.97, gives 2. Truncation
// comes before the range check, so -5 / 10 = -0.5 is written as 0 while -1 is refused. At the top
// of uint32, 858993459 / 0.2 is exactly 4294967295 and still fits. An infinite gain is refused for
// itself, because 57 / inf would be 0, a value the register could take.
const Case kCases[] = {
    // Percent: the value divided by the gain.
    {"percent_gain_1", "uint16", "percent", 1, 57, 0, Kind::kWrite, {57}, ""},
    {"percent_gain_0_1", "uint16", "percent", 0.1, 57, 0, Kind::kWrite, {570}, ""},
    {"percent_gain_10_truncates", "uint16", "percent", 10, 57, 0, Kind::kWrite, {5}, ""},
    {"percent_gain_0_01", "uint16", "percent", 0.01, 57, 0, Kind::kWrite, {5700}, ""},
    {"percent_gain_3_truncates", "uint16", "percent", 3, 20, 0, Kind::kWrite, {6}, ""},
    {"percent_above_100_is_written", "uint16", "percent", 1, 150, 0, Kind::kWrite, {150}, ""},
    {"percent_ignores_nominal_power", "uint16", "percent", 1, 57, 1000, Kind::kWrite, {57}, ""},
    // Watts: value percent of the nominal power, divided by the gain.
    {"watts_57_of_100", "uint16", "W", 1, 57, 100, Kind::kWrite, {57}, ""},
    {"watts_50_of_100", "uint16", "W", 1, 50, 100, Kind::kWrite, {50}, ""},
    {"watts_50_of_100_gain_10", "uint16", "W", 10, 50, 100, Kind::kWrite, {5}, ""},
    {"watts_gain_0_1", "uint16", "W", 0.1, 33, 3000, Kind::kWrite, {9900}, ""},
    {"watts_truncates", "uint16", "W", 1, 99, 3, Kind::kWrite, {2}, ""},
    // Missing request members arrive as 0.
    {"missing_value_percent", "uint16", "percent", 1, 0, 0, Kind::kWrite, {0}, ""},
    {"missing_nominal_power_watts", "uint16", "W", 1, 57, 0, Kind::kWrite, {0}, ""},
    // The range of a single register.
    {"uint16_max", "uint16", "percent", 1, 65535, 0, Kind::kWrite, {65535}, ""},
    {"uint16_above_max", "uint16", "percent", 1, 65536, 0, Kind::kOutOfRange, {}, "65536"},
    {"uint16_all_of_65536_watts", "uint16", "W", 1, 100, 65536, Kind::kOutOfRange, {}, "65536"},
    // A pair of registers: the high-order word first.
    {"uint32_small", "uint32", "percent", 1, 57, 0, Kind::kWrite, {0, 57}, ""},
    {"uint32_all_of_65536_watts", "uint32", "W", 1, 100, 65536, Kind::kWrite, {1, 0}, ""},
    {"uint32_100000_watts", "uint32", "W", 1, 100, 100000, Kind::kWrite, {1, 34464}, ""},
    {"uint32_max", "uint32", "W", 0.2, 100, 858993459, Kind::kWrite, {0xFFFF, 0xFFFF}, ""},
    {"uint32_above_max", "uint32", "W", 0.25, 100, 1073741824, Kind::kOutOfRange, {}, "4294967296"},
    {"uint32_largest_percent",
     "uint32",
     "percent",
     0.5,
     2147483647,
     0,
     Kind::kWrite,
     {0xFFFF, 0xFFFE},
     ""},
    // Nothing negative is wrapped into a word.
    {"negative_percent", "uint16", "percent", 1, -1, 0, Kind::kOutOfRange, {}, "-1"},
    {"negative_percent_uint32", "uint32", "percent", 1, -1, 0, Kind::kOutOfRange, {}, "-1"},
    {"negative_watts", "uint16", "W", 1, 57, -100, Kind::kOutOfRange, {}, "-57"},
    {"negative_gain", "uint16", "percent", -1, 57, 0, Kind::kOutOfRange, {}, "-57"},
    {"negative_truncates_to_zero", "uint16", "percent", 10, -5, 0, Kind::kWrite, {0}, ""},
    // Gains that give no finite value.
    {"gain_zero", "uint16", "percent", 0, 57, 0, Kind::kOutOfRange, {}, "inf"},
    {"gain_zero_value_zero", "uint16", "percent", 0, 0, 0, Kind::kOutOfRange, {}, "nan"},
    {"gain_zero_watts", "uint32", "W", 0, 57, 100, Kind::kOutOfRange, {}, "inf"},
    {"gain_negative_zero", "uint16", "percent", -0.0, 57, 0, Kind::kOutOfRange, {}, "-inf"},
    {"gain_infinite", "uint16", "percent", kInf, 57, 0, Kind::kOutOfRange, {}, "gain inf"},
    {"gain_minus_infinite", "uint16", "W", -kInf, 57, 100, Kind::kOutOfRange, {}, "gain -inf"},
    {"gain_not_a_number", "uint16", "percent", kNaN, 57, 0, Kind::kOutOfRange, {}, "gain nan"},
    // What the register cannot take.
    {"unknown_unit", "uint16", "kW", 1, 57, 100, Kind::kUnknownUnit, {}, "\"kW\""},
    {"unit_is_case_sensitive",
     "uint16",
     "Percent",
     1,
     57,
     0,
     Kind::kUnknownUnit,
     {},
     "\"Percent\""},
    {"empty_unit", "uint16", "", 1, 57, 0, Kind::kUnknownUnit, {}, "\"\""},
    {"unknown_type", "int16", "percent", 1, 57, 0, Kind::kUnknownType, {}, ""},
    {"type_is_case_sensitive", "UINT16", "percent", 1, 57, 0, Kind::kUnknownType, {}, ""},
};

// The defaults mean high-order word first, bytes not swapped, and an exponent of 0, which leaves
// the value as it is because 10^0 is 1.
LimitRegister limit(const char* type, const char* unit, double gain,
                    catalogue::WordLayout layout = {}, int exponent = 0) {
    LimitRegister reg;
    reg.type = type;
    reg.unit = unit;
    reg.gain = gain;
    reg.layout = layout;
    reg.exponent = exponent;
    return reg;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class PlanLimitWrite : public ::testing::TestWithParam<Case> {};

// Every field of the outcome is compared, so a refusal that still carries words fails as well. The
// fixed phrase is demanded for kOutOfRange alone; the unknown unit rows are held to the quoted
// unit in reasonPart.
TEST_P(PlanLimitWrite, GivesTheRegisterWordsOrTheReason) {
    const Case& c = GetParam();
    const LimitWrite write = planLimitWrite(limit(c.type, c.unit, c.gain), c.value, c.nominalPower);
    EXPECT_EQ(write.kind, c.kind);
    EXPECT_EQ(write.words, c.words);
    if (c.kind == Kind::kOutOfRange) {
        EXPECT_NE(write.reason.find("out of range for the register"), std::string::npos)
            << write.reason;
    }
    EXPECT_NE(write.reason.find(c.reasonPart), std::string::npos) << write.reason;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanLimitWrite, ::testing::ValuesIn(kCases),
                         [](const auto& item) { return std::string(item.param.name); });

// The first flag puts the low-order word first: 100000 = 1 * 65536 + 34464 goes out as 34464, 1.
// The second swaps the bytes within a word: 0x1234 goes out as 0x3412.
constexpr catalogue::WordLayout kLowFirst{true, false};
constexpr catalogue::WordLayout kSwapped{false, true};

// Holds a complete LimitRegister, built by limit(), where Case has separate columns for type, unit
// and gain. This way a row can set the layout and the exponent as well.
struct FormatCase {
    const char* name;
    LimitRegister reg;
    int value;
    int nominalPower;
    Kind kind;
    std::vector<uint16_t> words;
    const char* reasonPart;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

// The newer writable types, word and byte order, and a scale factor's exponent.
const FormatCase kFormatCases[] = {
    {"int32_positive", limit("int32", "percent", 1), 57, 0, Kind::kWrite, {0, 57}, ""},
    {"int32_negative", limit("int32", "percent", 1), -2, 0, Kind::kWrite, {0xFFFF, 0xFFFE}, ""},
    {"int32_truncates_toward_zero",
     limit("int32", "percent", 10),
     -57,
     0,
     Kind::kWrite,
     {0xFFFF, 0xFFFB},
     ""},
    {"int32_above_max",
     limit("int32", "W", 0.5, {}, 0),
     100,
     1073741824,
     Kind::kOutOfRange,
     {},
     "int32 takes -2147483648 to 2147483647"},
    {"int32_low_word_first",
     limit("int32", "W", 1, kLowFirst),
     100,
     100000,
     Kind::kWrite,
     {34464, 1},
     ""},
    {"uint32_low_word_first",
     limit("uint32", "percent", 1, kLowFirst),
     57,
     0,
     Kind::kWrite,
     {57, 0},
     ""},
    {"uint16_bytes_swapped",
     limit("uint16", "percent", 1, kSwapped),
     0x1234,
     0,
     Kind::kWrite,
     {0x3412},
     ""},
    // float32: the exact quotient, not truncated, rounded to the nearest single.
    {"float32_whole", limit("float32", "W", 1), 50, 5000, Kind::kWrite, {0x451C, 0x4000}, ""},
    {"float32_not_truncated", limit("float32", "W", 1), 57, 100, Kind::kWrite, {0x4264, 0}, ""},
    {"float32_fraction", limit("float32", "percent", 4), 1, 0, Kind::kWrite, {0x3E80, 0}, ""},
    {"float32_low_word_first",
     limit("float32", "percent", 1, kLowFirst),
     60,
     0,
     Kind::kWrite,
     {0, 0x4270},
     ""},
    {"float32_negative", limit("float32", "percent", 1), -1, 0, Kind::kWrite, {0xBF80, 0}, ""},
    {"float32_beyond_range",
     limit("float32", "percent", 1e-38),
     2147483647,
     0,
     Kind::kOutOfRange,
     {},
     "beyond the range of float32"},
    // value / gain / 10^sf: exponent -1 is a register in tenths.
    {"exponent_minus_one", limit("uint16", "percent", 1, {}, -1), 57, 0, Kind::kWrite, {570}, ""},
    {"exponent_minus_two_decimal_gain",
     limit("uint16", "percent", 0.1, {}, -2),
     57,
     0,
     Kind::kWrite,
     {57000},
     ""},
    {"exponent_plus_one_truncates", limit("uint16", "W", 1, {}, 1), 57, 100, Kind::kWrite, {5}, ""},
    {"exponent_overflows_the_register",
     limit("uint16", "percent", 1, {}, -4),
     57,
     0,
     Kind::kOutOfRange,
     {},
     "570000"},
    {"exponent_with_float32",
     limit("float32", "percent", 1, {}, -1),
     57,
     0,
     Kind::kWrite,
     {0x440E, 0x8000},
     ""},
    // Types of the table that a limit cannot be written into.
    {"acc32_is_not_written", limit("acc32", "percent", 1), 57, 0, Kind::kUnknownType, {}, ""},
    {"float64_is_not_written", limit("float64", "percent", 1), 57, 0, Kind::kUnknownType, {}, ""},
};

// A fixture of its own, because a value-parameterised fixture has one parameter type and
// PlanLimitWrite already uses Case.
class PlanLimitWriteFormats : public ::testing::TestWithParam<FormatCase> {};

// Integer types truncate, so -57 / 10 in an int32 is -5, the words 0xFFFF, 0xFFFB. A float32 keeps
// its fraction: 1 / 4 is 0.25, the words 0x3E80, 0. The exponent divides once more by a power of
// ten: 57 / 0.1 / 10^-2 = 57000 fits a uint16, while 57 / 10^-4 = 570000 does not.
TEST_P(PlanLimitWriteFormats, GivesTheWordsInTheFieldsLayout) {
    const FormatCase& c = GetParam();
    const LimitWrite write = planLimitWrite(c.reg, c.value, c.nominalPower);
    EXPECT_EQ(write.kind, c.kind);
    EXPECT_EQ(write.words, c.words);
    EXPECT_NE(write.reason.find(c.reasonPart), std::string::npos) << write.reason;
}

INSTANTIATE_TEST_SUITE_P(Formats, PlanLimitWriteFormats, ::testing::ValuesIn(kFormatCases),
                         [](const auto& item) { return std::string(item.param.name); });

// Pins the whole sentence, where the tables look for parts of it. The end-to-end tests expect the
// same wording after "revert time 70 s: ", so a change of text here shows up there too. 100 % of
// 65536 W is one more than a uint16 takes.
TEST(PlanLimitWrite, OutOfRangeReasonNamesTheValueAndTheRegister) {
    const LimitWrite write = planLimitWrite(limit("uint16", "W", 1), 100, 65536);
    EXPECT_EQ(write.reason,
              "register value 65536 is out of range for the register (uint16 takes 0 to 65535)");
}

// A decimal gain n/d, written the way a datapoint list writes it.
struct DecimalGain {
    // The gain as a double, the nearest binary value to the decimal one; 0.1, for instance, is not
    // exact. The numerator and denominator below must describe the same decimal number, as 7 and
    // 10 do for 0.7.
    double asRead;
    long long numerator;
    long long denominator;
};

// Every percentage 0..100 of a spread of nominal powers, against the exact rational result:
// not a single unit may be lost to the binary form of a decimal gain.
TEST(PlanLimitWrite, WattsMatchTheExactQuotientForDecimalGains) {
    // The list mixes gains that a double holds exactly, such as 0.5 and 0.25, with ones it cannot,
    // such as 0.1, 0.3 and 1.1. With the latter a quotient can land just below a whole number, and
    // plain truncation would then lose a unit.
    const DecimalGain gains[] = {{1, 1, 1},    {0.1, 1, 10},  {0.01, 1, 100},  {10, 10, 1},
                                 {0.5, 1, 2},  {0.2, 1, 5},   {0.25, 1, 4},    {0.3, 3, 10},
                                 {0.7, 7, 10}, {1.1, 11, 10}, {0.001, 1, 1000}};
    const int powers[] = {1, 3, 7, 100, 999, 1000, 3000, 4600, 12345, 20000, 65535};
    // The largest result is 100 % of 65535 W at gain 0.001, which is 65535000. It needs a register
    // pair but stays well inside uint32, so no combination may be refused. A worked one: 99 % of
    // 999 W at gain 0.7 is 99 * 999 * 10 / 700 = 1412.87, so 1412 is expected.
    for (const auto& gain : gains) {
        for (const int power : powers) {
            for (int value = 0; value <= 100; ++value) {
                // value * power / (100 * n / d), truncated.
                const long long exact = static_cast<long long>(value) * power * gain.denominator /
                                        (100 * gain.numerator);
                const LimitWrite write =
                    planLimitWrite(limit("uint32", "W", gain.asRead), value, power);
                // Stops the test before words[0] and words[1] are read, which a refusal would not
                // have filled.
                ASSERT_EQ(write.kind, Kind::kWrite) << value << " of " << power;
                // Joins the words with the high-order one first, the default layout: {1, 34464}
                // gives 65536 + 34464 = 100000. The cast comes before the shift because a word of
                // 0x8000 or more, shifted as an int, would not fit.
                const long long got =
                    (static_cast<long long>(write.words[0]) << 16) | write.words[1];
                ASSERT_EQ(got, exact) << value << " % of " << power << " W, gain " << gain.asRead;
            }
        }
    }
}

// Goes up to 1000 because percentages above 100 are written and not capped. The largest result,
// 1000 / 0.001 = 1000000, is the reason for uint32. The expected value is value * d / n in
// integers: 7 at gain 2.5 is 7 * 2 / 5 = 2, and 1000 at gain 1.1 is 10000 / 11 = 909.
TEST(PlanLimitWrite, PercentMatchesTheExactQuotientForDecimalGains) {
    const DecimalGain gains[] = {{0.1, 1, 10},  {0.01, 1, 100},   {0.3, 3, 10}, {0.7, 7, 10},
                                 {1.1, 11, 10}, {0.001, 1, 1000}, {2.5, 5, 2}};
    for (const auto& gain : gains) {
        for (int value = 0; value <= 1000; ++value) {
            const long long exact =
                static_cast<long long>(value) * gain.denominator / gain.numerator;
            // The nominal power is 0, since a register in percent does not use it.
            const LimitWrite write =
                planLimitWrite(limit("uint32", "percent", gain.asRead), value, 0);
            ASSERT_EQ(write.kind, Kind::kWrite);
            const long long got = (static_cast<long long>(write.words[0]) << 16) | write.words[1];
            ASSERT_EQ(got, exact) << value << " %, gain " << gain.asRead;
        }
    }
}

}  // namespace
}  // namespace vantrel::control
