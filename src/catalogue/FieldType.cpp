/*
 * Looks type texts up in a constant table and converts between registers, raw values and numbers
 * by what the matching row says. Reading goes through rawValueOf and then numberOf; writing goes
 * through rawValueFor and then wordsOf. The raw value between them is one uint64_t with the most
 * significant register on top, so word and byte order matter only at the register end, and sign or
 * float format only at the number end. The functions keep no state, and a pointer to a table row
 * stays valid while the program runs.
 */
#include "catalogue/FieldType.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace vantrel::catalogue {
namespace {

constexpr uint64_t kSunSpecSentinel = 0x8000;

// name, width, encoding, original, writable, settings, scale source, sentinel
const FieldType kTypes[] = {
    {"string", 0, Encoding::Text, true, false, 0, false, std::nullopt},
    {"uint16", 1, Encoding::Unsigned, true, true, kEnableSetting | kRevertTimeSetting, false,
     std::nullopt},
    {"int16", 1, Encoding::Signed, true, false, kEnableSetting, true, std::nullopt},
    {"uint32", 2, Encoding::Unsigned, true, true, kRevertTimeSetting, false, std::nullopt},
    {"int32", 2, Encoding::Signed, false, true, 0, false, std::nullopt},
    {"float32", 2, Encoding::Float, false, true, 0, false, std::nullopt},
    {"acc32", 2, Encoding::Unsigned, false, false, 0, false, std::nullopt},
    {"uint64", 4, Encoding::Unsigned, false, false, 0, false, std::nullopt},
    {"int64", 4, Encoding::Signed, false, false, 0, false, std::nullopt},
    {"float64", 4, Encoding::Float, false, false, 0, false, std::nullopt},
    {"sunssf", 1, Encoding::Signed, false, false, 0, true, kSunSpecSentinel},
    {"packedString", 0, Encoding::PackedText, false, false, 0, false, std::nullopt},
};

// Every type text with "sum" and "int" in it ("sumint16", "uint32sum", ...) is this one.
const FieldType kSum = {"sum", 0, Encoding::Sum, true, false, 0, false, std::nullopt};

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

bool isText(const FieldType& type) {
    return !type.numeric();
}

// An unmapped entry gets a null type, which tells later steps that its registers are skipped and
// carry no value. For texts and sums the copied width is 0, and `from` says where the real count
// comes from.
FieldSpan spanOf(const FieldType& type, bool mapped) {
    FieldSpan span;
    span.type = mapped ? &type : nullptr;
    span.known = true;
    span.width = type.width;
    if (isText(type)) {
        span.from = FieldSpan::From::Quantity;
    } else if (type.encoding == Encoding::Sum) {
        span.from = FieldSpan::From::Summed;
        span.advances = false;
    }
    return span;
}

FieldSpan skipOf(int width) {
    FieldSpan span;
    span.known = true;
    span.width = width;
    return span;
}

// The shift happens in int, so 0x1234 gives 0x123400 | 0x12; the cast drops the top byte and
// leaves 0x3412.
uint16_t swapBytes(uint16_t word) {
    return static_cast<uint16_t>((word << 8) | (word >> 8));
}

// The lowest and highest whole value of an integer type.
long double lowest(const FieldType& type) {
    const int bits = 16 * type.width;
    return type.encoding == Encoding::Signed ? -std::ldexp(1.0L, bits - 1) : 0.0L;
}

// A signed type gives up one bit to the sign: int16 ends at 2^15 - 1 = 32767, uint16 at 2^16 - 1 =
// 65535.
long double highest(const FieldType& type) {
    const int bits = 16 * type.width;
    const int valueBits = type.encoding == Encoding::Signed ? bits - 1 : bits;
    return std::ldexp(1.0L, valueBits) - 1;
}

std::optional<uint64_t> floatRaw(const FieldType& type, long double value, std::string& why) {
    if (!std::isfinite(value)) {
        why = "not a finite number";
        return std::nullopt;
    }
    if (type.width == 2) {
        // The range is tested before the cast because converting a value beyond float's range is
        // undefined behaviour.
        if (std::fabs(value) > FLT_MAX) {
            why = "beyond the range of float32";
            return std::nullopt;
        }
        const float single = static_cast<float>(value);
        uint32_t bits = 0;
        // Copying the bytes gives the IEEE-754 pattern without rounding to an integer: 1.0 becomes
        // 0x3F800000.
        std::memcpy(&bits, &single, sizeof bits);
        return bits;
    }
    if (std::fabs(value) > DBL_MAX) {
        why = "beyond the range of float64";
        return std::nullopt;
    }
    const double wide = static_cast<double>(value);
    uint64_t bits = 0;
    std::memcpy(&bits, &wide, sizeof bits);
    return bits;
}

}  // namespace

uint64_t FieldType::maxRaw() const {
    const int registers = width == 0 ? 1 : width;
    // Four registers are answered apart, since shifting a 64-bit value by 64 is undefined. A width
    // of 0 counts as one register, so texts and sums give 65535.
    return registers >= 4 ? UINT64_MAX : (uint64_t{1} << (16 * registers)) - 1;
}

// Sums live outside the table, so "sumint16" gives null here and is recognised only by fieldSpan.
const FieldType* findFieldType(const std::string& typeText) {
    for (const FieldType& type : kTypes) {
        if (typeText == type.name) {
            return &type;
        }
    }
    return nullptr;
}

// The exact table match comes first; the looser tests see only what is left. A mapped "sumint16"
// becomes a sum, while the same text unmapped skips one register because it contains "16". A
// mapped text that matches nothing returns a span with `known` false.
FieldSpan fieldSpan(const std::string& typeText, bool mapped) {
    const FieldType* type = findFieldType(typeText);
    if (type != nullptr) {
        return spanOf(*type, mapped);
    }
    if (mapped) {
        return contains(typeText, "sum") && contains(typeText, "int") ? spanOf(kSum, true)
                                                                      : FieldSpan{};
    }
    if (contains(typeText, "16")) {
        return skipOf(1);
    }
    if (contains(typeText, "32")) {
        return skipOf(2);
    }
    return FieldSpan{};
}

std::string fieldTypeNames(bool writableOnly) {
    std::string names;
    for (const FieldType& type : kTypes) {
        if (writableOnly && !type.writable) {
            continue;
        }
        names += (names.empty() ? "" : ", ") + std::string(type.name);
    }
    return writableOnly ? names : names + " or a sum such as sumint16";
}

// Gives "uint16 or int16" for the enable switch and "uint16 or uint32" for the revert time.
std::string settingTypeNames(Setting setting) {
    std::string names;
    for (const FieldType& type : kTypes) {
        if (takesSetting(type, setting)) {
            names += (names.empty() ? "" : " or ") + std::string(type.name);
        }
    }
    return names;
}

uint64_t rawValueOf(const uint16_t* words, int width, WordLayout layout) {
    uint64_t raw = 0;
    for (int i = 0; i < width; ++i) {
        // The loop takes the most significant word first, wherever it is stored. Words 0x0001,
        // 0x0002 give 0x00010002, or 0x00020001 with lowWordFirst.
        const uint16_t word = words[layout.lowWordFirst ? width - 1 - i : i];
        raw = (raw << 16) | (layout.swappedBytes ? swapBytes(word) : word);
    }
    return raw;
}

std::vector<uint16_t> wordsOf(uint64_t raw, int width, WordLayout layout) {
    std::vector<uint16_t> words(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) {
        // Index i counts from the most significant word: for width 2 the shifts are 16 and then 0.
        // Widths above 4 would shift by 64 bits or more, which is undefined.
        auto word = static_cast<uint16_t>(raw >> (16 * (width - 1 - i)));
        words[static_cast<std::size_t>(layout.lowWordFirst ? width - 1 - i : i)] =
            layout.swappedBytes ? swapBytes(word) : word;
    }
    return words;
}

double numberOf(const FieldType& type, uint64_t raw) {
    switch (type.encoding) {
        case Encoding::Signed: {
            const int bits = 16 * type.width;
            // Needs a width of at least 1, as the shift is by bits - 1. For int16, 0xFFFE has the
            // sign bit set; its inverted lower bits are 1, plus 1 makes 2, so the result is -2.
            const uint64_t sign = uint64_t{1} << (bits - 1);
            // Two's complement of the width, without shifting into the sign bit of int64.
            return (raw & sign) ? -static_cast<double>((~raw & (sign - 1)) + 1)
                                : static_cast<double>(raw);
        }
        case Encoding::Float:
            if (type.width == 2) {
                float single = 0;
                const auto bits = static_cast<uint32_t>(raw);
                std::memcpy(&single, &bits, sizeof single);
                return single;
            } else {
                double wide = 0;
                std::memcpy(&wide, &raw, sizeof wide);
                return wide;
            }
        // Unsigned values end up here. A double holds whole numbers exactly up to 2^53, so larger
        // uint64 counts are rounded.
        default:
            return static_cast<double>(raw);
    }
}

// The checks run in a fixed order: floats leave first, then types without a single number are
// refused, then range, then wholeness. The integer casts at the end rely on all of them having
// passed.
std::optional<uint64_t> rawValueFor(const FieldType& type, long double value, std::string& why) {
    if (type.encoding == Encoding::Float) {
        return floatRaw(type, value, why);
    }
    if (!type.numeric() || type.encoding == Encoding::Sum) {
        why = std::string("type \"") + type.name + "\" holds no single number";
        return std::nullopt;
    }
    // Written as a negated "inside the range" because NaN fails both comparisons and is therefore
    // refused; testing for "outside" would let it through.
    if (!(value >= lowest(type) && value <= highest(type))) {
        why = std::string(type.name) + " takes " +
              std::to_string(static_cast<long long>(lowest(type))) + " to " +
              std::to_string(static_cast<unsigned long long>(highest(type)));
        return std::nullopt;
    }
    if (value != std::trunc(value)) {
        why = std::string(type.name) + " takes whole numbers only";
        return std::nullopt;
    }
    if (value < 0) {
        // Two's complement of the width.
        const auto magnitude = static_cast<uint64_t>(-value);
        // For -2 in an int16, ~2 + 1 is 0xFFFFFFFFFFFFFFFE, and the mask to the type's width
        // leaves 0xFFFE.
        return (~magnitude + 1) & type.maxRaw();
    }
    return static_cast<uint64_t>(value);
}

bool isLimitUnit(const std::string& unit) {
    return unit == "percent" || unit == "W";
}

// Powers of ten up to 10^22 are exact in a double, so within the accepted exponents only the final
// operation can round. Multiplying by 0.1 instead of dividing by 10 would add an error, as 0.1 has
// no exact double.
double applyExponent(double value, int exponent) {
    double power = 1;
    for (int i = 0; i < (exponent < 0 ? -exponent : exponent); ++i) {
        power *= 10;
    }
    return exponent < 0 ? value / power : value * power;
}

}  // namespace vantrel::catalogue
