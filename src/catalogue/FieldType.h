#pragma once

#include "link/RegisterRange.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The field types of the datapoint list format: how many registers each takes, how its words
// become a number, how a number becomes its words, and what the checker holds it to. The
// decoder, the checker, the export limit writer and the simulator's register map all read this
// one table, so a type cannot mean one thing to the reader and another to the writer.
namespace vantrel::catalogue {

// The protocol's limits for one request (link/RegisterRange.h).
using vantrel::kMaxReadRegisters;
using vantrel::kMaxWriteRegisters;

enum class Encoding {
    Unsigned,    // the words as one unsigned integer
    Signed,      // the same, two's complement
    Float,       // IEEE-754 single (2 registers) or double (4 registers)
    Text,        // "string": one character a register, the low-order byte
    PackedText,  // "packedString": two characters a register, high-order byte first
    Sum,         // a sum type: the registers from its position added up modulo 65536
};

struct FieldType {
    const char* name;
    int width;  // registers; 0 for the texts ("quantity") and the sums (entries of "address")
    Encoding encoding;
    // The first four types and the sums: "gain" is required and a field without the newer
    // keys decodes exactly as it always has (the 16-bit values in single precision).
    bool original;
    bool writable;                     // an export limit can be written into it
    unsigned settings;                 // the registers beside a limit it can be (Setting bits)
    bool scaleSource;                  // a "scaleFactor" may name it
    std::optional<uint64_t> sentinel;  // the raw value that always means "not available"

    bool numeric() const { return encoding != Encoding::Text && encoding != Encoding::PackedText; }
    // The most a raw value of this width can be ("invalidValue" entries above it never match).
    uint64_t maxRaw() const;
};

// The registers that go with an export limit, beyond the limit itself: the switch that puts
// it in force and the time after which the device drops it again.
enum Setting : unsigned {
    kEnableSetting = 1,      // "exportLimitEnable": one whole-number register
    kRevertTimeSetting = 2,  // "exportLimitRevertSeconds": an unsigned count of 1 or 2 registers
};

// Where a field entry lies in its block.
struct FieldSpan {
    enum class From {
        Fixed,     // `width` registers
        Quantity,  // "quantity" registers
        Summed,    // as many registers as "address" has entries
    };
    const FieldType* type = nullptr;  // mapped entries only: what its registers mean
    bool known = false;  // false: the type text is not accepted and decoding stops there
    From from = From::Fixed;
    int width = 0;
    bool advances = true;  // a mapped sum leaves the position where it was
};

// A mapped entry is read by its exact type text (a sum by "sum" and "int" in it); an unmapped
// one only skips registers: a text its "quantity", a text with "16" in it one register, with
// "32" two, any other type of the table its width.
FieldSpan fieldSpan(const std::string& typeText, bool mapped);

// The table entry of an exact type text; null for a text that is not in it (sums included).
const FieldType* findFieldType(const std::string& typeText);

// The type names of the table, as the checker's messages list them.
std::string fieldTypeNames(bool writableOnly);
// The names of the types that can be the given setting register.
std::string settingTypeNames(Setting setting);
// Whether a type can be the given setting register.
inline bool takesSetting(const FieldType& type, Setting setting) {
    return (type.settings & setting) != 0;
}

// Register order inside a value of several registers, and byte order inside each register.
struct WordLayout {
    bool lowWordFirst = false;
    bool swappedBytes = false;
};

// `width` registers (1 to 4) from `words` as one unsigned value, most significant first unless
// the layout says otherwise.
uint64_t rawValueOf(const uint16_t* words, int width, WordLayout layout);

// The inverse: the registers that hold `raw` in that layout.
std::vector<uint16_t> wordsOf(uint64_t raw, int width, WordLayout layout);

// The raw value read as the type's number: unsigned, two's complement or IEEE-754 (a NaN or an
// infinity stays one).
double numberOf(const FieldType& type, uint64_t raw);

// The raw value that holds `value` in the type: a whole value for the integer types (it must
// lie in the type's range), the nearest single or double for the floats (it must be finite and
// within their range). Nothing, with `why` set, when the type cannot hold it.
std::optional<uint64_t> rawValueFor(const FieldType& type, long double value, std::string& why);

// 10 to the power `exponent`, applied by multiplication for exponents from 0 up and by
// division below it, so that 2345 with exponent -1 gives exactly 234.5.
double applyExponent(double value, int exponent);

// The "write" text that marks the field entry taking the export limit, and the two units a
// limit is written in ("percent" of the rated power, or "W").
inline constexpr const char* kExportLimitMark = "exportLimit";
// The marks of the registers written with it in the same block: the enable switch, written
// after the limit, and the revert time, written before it.
inline constexpr const char* kExportLimitEnableMark = "exportLimitEnable";
inline constexpr const char* kExportLimitRevertMark = "exportLimitRevertSeconds";
bool isLimitUnit(const std::string& unit);

// Scale factor exponents outside this range mean that the factor is not available.
inline constexpr int kMinScaleExponent = -10;
inline constexpr int kMaxScaleExponent = 10;

}  // namespace vantrel::catalogue
