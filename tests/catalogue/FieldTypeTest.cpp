// The field type table: where each type text puts a field, and the words <-> value rules that
// decoder, writer and simulator share.
#include "catalogue/FieldType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace vantrel::catalogue {
namespace {

// One row pairs a type text and its mapped flag with the FieldSpan expected for them. Where known
// is false the test compares nothing else, so from, width and advances are filler in those rows.
struct SpanCase {
    const char* type;
    bool mapped;
    bool known;
    FieldSpan::From from;
    // Compared as registers only for a Fixed span. Quantity and Summed rows must hold 0 here,
    // because the test puts 0 in place of their width.
    int width;
    // False only for the mapped sums. The same text sumint16 without a mapping is one plain
    // register that advances like any other.
    bool advances;
};

// gtest calls this to print the parameter of a test. The mapped flag is part of the text because
// some types, such as reserved16, stand in the table twice with different results.
void PrintTo(const SpanCase& c, std::ostream* os) {
    *os << c.type << (c.mapped ? " mapped" : " unmapped");
}

using From = FieldSpan::From;

// The texts every existing list uses keep their place; the new ones take theirs.
const SpanCase kSpans[] = {
    {"uint16", true, true, From::Fixed, 1, true},
    {"int16", true, true, From::Fixed, 1, true},
    {"uint32", true, true, From::Fixed, 2, true},
    {"string", true, true, From::Quantity, 0, true},
    {"sumint16", true, true, From::Summed, 0, false},
    {"uint32sum", true, true, From::Summed, 0, false},
    {"sum16", true, false, From::Fixed, 0, true},
    {"float", true, false, From::Fixed, 0, true},
    {"String", true, false, From::Fixed, 0, true},
    {"reserved16", true, false, From::Fixed, 0, true},
    {"reserved16", false, true, From::Fixed, 1, true},
    {"sumint16", false, true, From::Fixed, 1, true},
    {"reserved32", false, true, From::Fixed, 2, true},
    {"string", false, true, From::Quantity, 0, true},
    {"word", false, false, From::Fixed, 0, true},
    {"int32", true, true, From::Fixed, 2, true},
    {"float32", true, true, From::Fixed, 2, true},
    {"acc32", true, true, From::Fixed, 2, true},
    {"uint64", true, true, From::Fixed, 4, true},
    {"int64", false, true, From::Fixed, 4, true},
    {"float64", false, true, From::Fixed, 4, true},
    {"sunssf", true, true, From::Fixed, 1, true},
    {"sunssf", false, true, From::Fixed, 1, true},
    {"packedString", true, true, From::Quantity, 0, true},
    {"packedString", false, true, From::Quantity, 0, true},
    {"foo64", false, false, From::Fixed, 0, true},
};

class FieldSpans : public testing::TestWithParam<SpanCase> {};

TEST_P(FieldSpans, PlaceTheFieldAsDecodingCountsIt) {
    const SpanCase& c = GetParam();
    const FieldSpan span = fieldSpan(c.type, c.mapped);
    EXPECT_EQ(span.known, c.known);
    if (c.known) {
        EXPECT_EQ(span.from, c.from);
        EXPECT_EQ(span.from == From::Fixed ? span.width : 0, c.width);
        EXPECT_EQ(span.advances, c.advances);
        // Being known and having a type are separate: an unmapped int64 still takes four registers
        // but must give a null type.
        EXPECT_EQ(span.type != nullptr, c.mapped);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FieldSpans, testing::ValuesIn(kSpans));

// Every numeric type in every layout: the words a writer makes read back as the same raw value.
TEST(FieldType, WordsAndRawValuesRoundTripInEveryLayout) {
    for (const char* name : {"uint16", "int16", "uint32", "int32", "float32", "acc32", "uint64",
                             "int64", "float64", "sunssf"}) {
        const FieldType* type = findFieldType(name);
        ASSERT_NE(type, nullptr) << name;
        for (const WordLayout layout : {WordLayout{}, WordLayout{true, false},
                                        WordLayout{false, true}, WordLayout{true, true}}) {
            // All eight bytes of the pattern differ, so a byte or word put in the wrong place
            // changes the value. The mask cuts it to the type's range: a maxRaw of 0xFFFFFFFF
            // leaves 0x89ABCDEF.
            const uint64_t raw = 0x0123456789ABCDEFull & type->maxRaw();
            const std::vector<uint16_t> words = wordsOf(raw, type->width, layout);
            // Has to stop the test on failure, since rawValueOf gets a bare pointer and is told to
            // read width words from it.
            ASSERT_EQ(words.size(), static_cast<std::size_t>(type->width));
            EXPECT_EQ(rawValueOf(words.data(), type->width, layout), raw) << name;
        }
    }
    // The round trip would also pass if both directions ignored the layout, so one result is
    // pinned. 0x12345678 splits into 0x1234 and 0x5678; swapping the words and then the bytes in
    // each gives 0x7856, 0x3412.
    EXPECT_EQ(wordsOf(0x12345678, 2, WordLayout{true, true}),
              (std::vector<uint16_t>{0x7856, 0x3412}));
}

struct EncodeCase {
    const char* type;
    // A double would round 18446744073709551615 up to 2^64. A long double with a 64-bit mantissa
    // holds it exactly.
    long double value;
    bool holds;
    uint64_t raw;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.type << " " << static_cast<double>(c.value);
}

constexpr long double kInf = std::numeric_limits<long double>::infinity();

// Limits are tried from both sides: uint16 takes 65535 and refuses 65536. Negative integers are
// expected in two's complement, so int32 -2 is 0xFFFFFFFE, and floats as their IEEE 754 bits. A
// raw of 0 in a refused row is not compared.
const EncodeCase kEncodes[] = {
    {"uint16", 65535, true, 0xFFFF},
    {"uint16", 65536, false, 0},
    {"uint16", -1, false, 0},
    {"uint16", 1.5, false, 0},
    {"int16", -32768, true, 0x8000},
    {"int16", 32768, false, 0},
    {"int32", -2, true, 0xFFFFFFFE},
    {"int32", 2147483648.0L, false, 0},
    {"uint32", 4294967295.0L, true, 0xFFFFFFFF},
    {"int64", -9223372036854775808.0L, true, 0x8000000000000000ull},
    {"uint64", 18446744073709551615.0L, true, 0xFFFFFFFFFFFFFFFFull},
    {"float32", 230.1L, true, 0x4366199A},
    {"float32", -1, true, 0xBF800000},
    {"float32", 1e39L, false, 0},
    {"float32", kInf, false, 0},
    {"float64", 1.5, true, 0x3FF8000000000000ull},
    {"string", 1, false, 0},
};

class RawValues : public testing::TestWithParam<EncodeCase> {};

TEST_P(RawValues, HoldOnlyWhatTheTypeCanHold) {
    const EncodeCase& c = GetParam();
    std::string why;
    // The type is dereferenced unchecked, so each row must name one that findFieldType knows.
    const auto raw = rawValueFor(*findFieldType(c.type), c.value, why);
    EXPECT_EQ(raw.has_value(), c.holds) << why;
    if (c.holds) {
        EXPECT_EQ(*raw, c.raw);
        // A float32 gives back the nearest float, not the number asked for: 230.1 returns as about
        // 230.100006. The expected value is narrowed the same way before the comparison.
        EXPECT_EQ(numberOf(*findFieldType(c.type), *raw),
                  static_cast<double>(c.type == std::string("float32") ? static_cast<float>(c.value)
                                                                       : c.value));
    } else {
        EXPECT_FALSE(why.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Types, RawValues, testing::ValuesIn(kEncodes));

// These compare without a tolerance, so the result must be the very double that the literal stands
// for. Neither 0.1 nor 0.01 has an exact double, so multiplying by them can miss in the last bit.
TEST(FieldType, ExponentsAreExactForDecimalSteps) {
    EXPECT_EQ(applyExponent(2345, -1), 234.5);
    EXPECT_EQ(applyExponent(4999, -2), 49.99);
    EXPECT_EQ(applyExponent(12, 3), 12000.0);
    EXPECT_EQ(applyExponent(7, 0), 7.0);
    EXPECT_EQ(applyExponent(1, -10), 1e-10);
}

TEST(FieldType, NamesTheWritableTypes) {
    // Order and separators count, as the whole text is compared. Being encodable is not enough to
    // be listed: int16 has rows in kEncodes but is not among these names.
    EXPECT_EQ(fieldTypeNames(true), "uint16, uint32, int32, float32");
    EXPECT_TRUE(isLimitUnit("percent"));
    EXPECT_TRUE(isLimitUnit("W"));
    EXPECT_FALSE(isLimitUnit("kW"));
}

}  // namespace
}  // namespace vantrel::catalogue
