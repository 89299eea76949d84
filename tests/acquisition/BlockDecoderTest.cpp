/*
 * Checks how a block of registers becomes a JSON object, mostly through tables of cases. Each row
 * holds the YAML of some fields and the register words; decode() builds a block around them,
 * compiles it once into a record, decodes the words and captures what is printed to stderr. Rows
 * of the decoding tables compare the whole JSON value and every printed line, so an unexpected
 * warning fails a case just as a wrong number does. A second kind of table expects a
 * CatalogueError and looks for the field's place in its message. The tests at the end of each
 * group cover what a single row cannot show, such as two blocks decoded into one result.
 */
#include "acquisition/BlockDecoder.h"
#include "catalogue/ListCompiler.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <optional>
#include <sstream>

namespace vantrel {
namespace {

// Handed to compileBlock as the name of the block. The expected messages are built from the same
// constant, so changing it here keeps the two in step.
const std::string kWhere = "datapoint list \"meter\" block 0";

// A parse error marks the test as failed but does not stop it: the caller still gets a value, and
// the failure message shows the text that could not be read.
Json::Value json(const std::string& text) {
    Json::Value value;
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text << ": " << errors;
    return value;
}

// A final newline adds no empty entry, and empty text gives an empty list, so a row that expects
// no lines passes only when nothing at all was printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        all.push_back(line);
    }
    return all;
}

struct Decoded {
    // The decoded members name the record's own names, so the record goes with the result.
    std::shared_ptr<const catalogue::BlockRecord> record;
    Json::Value result;
    std::vector<std::string> errLines;
};

// The block's end is one past its last register: two words give "start: 0" and "end: 2".
// `fieldsYaml` lands directly under the "fields:" key, so it has to bring its own indentation.
YAML::Node blockOf(const std::string& fieldsYaml, const std::vector<uint16_t>& words) {
    return YAML::Load("start: 0\nend: " + std::to_string(words.size()) + "\nfields:\n" +
                      fieldsYaml);
}

// The block as the service holds it: compiled once from its YAML.
catalogue::BlockRecord recordOf(const YAML::Node& block) {
    return catalogue::compileBlock(block, kWhere);
}

// Compiles and decodes in one go. An error of either step reaches the caller, so a test that
// expects one does not depend on which step raises it.
Decoded decode(const std::string& fieldsYaml, const std::vector<uint16_t>& words) {
    Decoded decoded;
    decoded.record =
        std::make_shared<const catalogue::BlockRecord>(recordOf(blockOf(fieldsYaml, words)));
    // The capture starts after compiling, so `errLines` holds only what decoding prints.
    testing::internal::CaptureStderr();
    try {
        decodeBlock(decoded.result, *decoded.record, words);
    } catch (...) {
        // GoogleTest allows one stderr capture at a time. Without ending it here, the next
        // decode() after an expected error would abort the test program.
        testing::internal::GetCapturedStderr();
        throw;
    }
    decoded.errLines = lines(testing::internal::GetCapturedStderr());
    return decoded;
}

std::string unknownType(const std::string& type) {
    return text::kUnknownType + type;
}

// Builds the line for a field that does not fit, with width, offset and size counted in registers.
// For outside(1, "uint32", 2, 1, 2) field 1 needs 2 registers from offset 1 of a block of 2. The
// width is signed and wide so that a quantity of -1 or 2147483647 is expected exactly as the YAML
// gives it.
std::string outside(int field, const std::string& type, long long width, long long offset,
                    std::size_t size) {
    return text::kFieldOutsideBlock + kWhere + " field " + std::to_string(field) + " (type \"" +
           type + "\") needs " + std::to_string(width) + " registers from offset " +
           std::to_string(offset) + ", the block holds " + std::to_string(size);
}

// One row of a decoding table. The words also set the block's length, so a row tests a field past
// the end simply by giving too few of them.
struct DecodeCase {
    const char* name;
    std::string fields;  // the YAML of the block's "fields" sequence
    std::vector<uint16_t> words;
    // Json::Value compares the kind of number as well as its size, so an expected 7 would not
    // equal a decoded 7.0. The order of the members does not matter.
    std::string object;  // JSON of the one appended object; reals written with a point
    std::vector<std::string> errLines;
};

// Keeps the table readable: one mapped field entry.
std::string mapped(const std::string& type, const std::string& names,
                   const std::string& extra = "gain: 1") {
    // `extra` stands at the field's own indentation. A row that needs more than one key joins them
    // with a newline and four spaces, as in "gain: 1\n    address: [1, 2]", and has to repeat the
    // gain, because its text replaces the default.
    return "  - type: " + type + "\n    " + extra + "\n    mapping:\n      names: " + names + "\n";
}

// Without a mapping a field yields no member and needs no gain; it only moves the position on for
// the fields after it.
std::string unmapped(const std::string& type, const std::string& extra = "") {
    return "  - type: " + type + "\n" + (extra.empty() ? "" : "    " + extra + "\n");
}

// The number rows pin down the precision. A uint16 is multiplied in single precision, so 123 with
// gain 0.1 gives 12.300000190734863, while a uint32 uses double: words 1 and 2 make 1 * 65536 + 2
// = 65538, and gain 0.1 gives 6553.8. 0x0100, 0x0001 is 16777217, the first whole number that
// single precision cannot hold. Sums wrap to signed 16 bits: 65535 + 65535 = 131070 leaves 65534,
// read as -2, and 40000 + 1 becomes -25535, even for sumuint32.
const std::vector<DecodeCase>& decodeCases() {
    // A mapped sum leaves the position alone, so p1 to p3 read the registers just summed. An
    // unmapped one moves it by one: 2 + 1 + 2 + 1 + 2 skips eight words, and "n" reads the ninth.
    // A string takes each register's low byte, so 0x4142 gives "B"; bytes that form valid UTF-8
    // pass unchanged and a lone 0xE9 is read as Latin-1. An unknown type or a field past the end
    // stops the block with one printed line, keeping the members already decoded.
    static const std::vector<DecodeCase> cases{
        {"Uint16KeepsTheSinglePrecisionProduct",
         mapped("uint16", "[v]", "gain: 0.1"),
         {123},
         R"({"v": 12.300000190734863})",
         {}},
        {"Uint16FullRange", mapped("uint16", "[v]"), {65535}, R"({"v": 65535.0})", {}},
        {"Int16IsTwosComplement", mapped("int16", "[v]"), {65535}, R"({"v": -1.0})", {}},
        {"Int16WithGain", mapped("int16", "[v]", "gain: 0.5"), {0xFFFE}, R"({"v": -1.0})", {}},
        {"GainWithExponent", mapped("uint16", "[v]", "gain: 1e1"), {3}, R"({"v": 30.0})", {}},
        {"Uint32TakesTheHighWordFirst",
         mapped("uint32", "[v]"),
         {0x0001, 0x0002},
         R"({"v": 65538.0})",
         {}},
        {"Uint32IsExactBeyondSinglePrecision",
         mapped("uint32", "[v]"),
         {0x0100, 0x0001},
         R"({"v": 16777217.0})",
         {}},
        {"Uint32FullRange",
         mapped("uint32", "[v]"),
         {0xFFFF, 0xFFFF},
         R"({"v": 4294967295.0})",
         {}},
        {"Uint32GainInDoublePrecision",
         mapped("uint32", "[v]", "gain: 0.1"),
         {0x0001, 0x0002},
         R"({"v": 6553.8})",
         {}},
        {"FieldsFollowEachOther",
         mapped("uint32", "[a]") + mapped("int16", "[b]") + mapped("uint16", "[c]"),
         {0, 7, 0xFFFF, 9},
         R"({"a": 7.0, "b": -1.0, "c": 9.0})",
         {}},
        {"SumWrapsToSigned16Bits",
         mapped("sumint16", "[total]", "gain: 1\n    address: [1, 2]"),
         {65535, 65535},
         R"({"total": -2.0})",
         {}},
        {"SumOfUintTypeIsStillSigned",
         mapped("sumuint32", "[total]", "gain: 1\n    address: [1, 2]"),
         {40000, 1},
         R"({"total": -25535.0})",
         {}},
        {"SumKeepsThePositionForItsParts",
         mapped("sumint", "[total]", "gain: 2\n    address: [1, 2, 3]") + mapped("uint16", "[p1]") +
             mapped("uint16", "[p2]") + mapped("uint16", "[p3]"),
         {1, 2, 3},
         R"({"total": 12.0, "p1": 1.0, "p2": 2.0, "p3": 3.0})",
         {}},
        {"StringTakesLowBytesAndKeepsZeros",
         mapped("string", "[s]", "quantity: 4"),
         {0x4142, 0xFF43, 0x1200, 0x0044},
         "{\"s\": \"BC\\u0000D\"}",
         {}},
        {"StringHighByteIsLatin1",
         mapped("string", "[s]", "quantity: 3"),
         {'C', 0xE9, 'a'},
         "{\"s\": \"C\\u00e9a\"}",
         {}},
        {"StringValidUtf8PassesUnchanged",
         mapped("string", "[s]", "quantity: 3"),
         {0xC3, 0xA9, 0xE9},
         "{\"s\": \"\\u00e9\\u00e9\"}",
         {}},
        {"StringQuantityInOctal",
         mapped("string", "[s]", "quantity: 02") + mapped("uint16", "[n]"),
         {'o', 'k', 5},
         R"({"s": "ok", "n": 5.0})",
         {}},
        {"StringOfNoRegisters",
         mapped("string", "[s]", "quantity: 0") + mapped("uint16", "[n]"),
         {5},
         R"({"s": "", "n": 5.0})",
         {}},
        {"EveryNameGetsTheValue",
         mapped("uint16", "[a, b, c]"),
         {4},
         R"({"a": 4.0, "b": 4.0, "c": 4.0})",
         {}},
        {"LaterFieldOverwritesAName",
         mapped("uint16", "[a, b]") + mapped("uint16", "[b]"),
         {1, 2},
         R"({"a": 1.0, "b": 2.0})",
         {}},
        {"NameRepeatedInOneField", mapped("uint16", "[a, a]"), {1}, R"({"a": 1.0})", {}},
        {"EmptyNamesTakeRegistersAndReadNoGain",
         mapped("uint16", "[]", "gain: not a number") + mapped("uint16", "[n]"),
         {1, 2},
         R"({"n": 2.0})",
         {}},
        {"MappingWithoutNames",
         "  - type: uint16\n    mapping: {write: exportLimit}\n" + mapped("uint16", "[n]"),
         {1, 2},
         R"({"n": 2.0})",
         {}},
        {"UnmappedFieldsOnlySkip",
         unmapped("string", "quantity: 2") + unmapped("uint16") + unmapped("int32") +
             unmapped("sumint16") + unmapped("float32") + mapped("uint16", "[n]"),
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         R"({"n": 9.0})",
         {}},
        {"UnmappedUint32SkipsTwo",
         unmapped("uint32") + mapped("uint16", "[n]"),
         {1, 2, 3},
         R"({"n": 3.0})",
         {}},
        {"MappedUnknownTypeStopsTheBlock",
         mapped("uint16", "[a]") + mapped("float", "[f]") + mapped("uint16", "[b]"),
         {1, 2, 3},
         R"({"a": 1.0})",
         {unknownType("float")}},
        {"FirstFieldUnknownGivesEmptyObject",
         mapped("int24", "[v]"),
         {1, 2},
         "{}",
         {unknownType("int24")}},
        {"UnmappedUnknownTypeStopsTheBlock",
         unmapped("float") + mapped("uint16", "[b]"),
         {1},
         "{}",
         {unknownType("float")}},
        {"SumWithoutIntIsUnknown",
         mapped("sum16", "[v]", "gain: 1\n    address: [1]"),
         {1},
         "{}",
         {unknownType("sum16")}},
        {"NoFields", "  []\n", {1}, "{}", {}},
        {"Uint32PastTheEndStops",
         mapped("uint16", "[a]") + mapped("uint32", "[b]"),
         {1, 2},
         R"({"a": 1.0})",
         {outside(1, "uint32", 2, 1, 2)}},
        {"FieldsBeyondTheBlockStop",
         mapped("uint16", "[a]") + mapped("uint16", "[b]"),
         {1},
         R"({"a": 1.0})",
         {outside(1, "uint16", 1, 1, 1)}},
        {"StringLongerThanTheBlock",
         mapped("string", "[s]", "quantity: 3"),
         {'a', 'b'},
         "{}",
         {outside(0, "string", 3, 0, 2)}},
        {"NegativeQuantityStops",
         unmapped("string", "quantity: -1") + mapped("uint16", "[n]"),
         {1},
         "{}",
         {outside(0, "string", -1, 0, 1)}},
        {"HugeQuantityStops",
         unmapped("uint16") + unmapped("string", "quantity: 2147483647") + mapped("uint16", "[n]"),
         {1},
         "{}",
         {outside(1, "string", 2147483647, 1, 1)}},
        {"SumOverMoreRegistersThanRead",
         mapped("sumint16", "[t]", "gain: 1\n    address: [1, 2, 3]"),
         {1, 2},
         "{}",
         {outside(0, "sumint16", 3, 0, 2)}},
        {"UnmappedSkipPastTheEndStops",
         unmapped("int32") + mapped("uint16", "[n]"),
         {1},
         "{}",
         {outside(0, "int32", 2, 0, 1)}},
    };
    return cases;
}

// GoogleTest finds this overload by the argument's type and prints the case's name in a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

// Both decoding tables are instantiated on this fixture, so they share the one test body below.
class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, AppendsOneObject) {
    const DecodeCase& c = GetParam();
    const Decoded decoded = decode(c.fields, c.words);
    // decodeBlock appends to an array, and a block that stops at its first field still adds its
    // object. That is why such rows expect {} inside the array and not an empty array.
    Json::Value expected(Json::arrayValue);
    expected.append(json(c.object));
    EXPECT_EQ(decoded.result, expected) << decoded.result.toStyledString();
    EXPECT_EQ(decoded.errLines, c.errLines);
}

// The row's name becomes part of the test's name, so it may hold only letters, digits and
// underscores and must be unique within its table.
INSTANTIATE_TEST_SUITE_P(Fields, DecodeTable, testing::ValuesIn(decodeCases()),
                         [](const testing::TestParamInfo<DecodeCase>& item) {
                             return std::string(item.param.name);
                         });

// One mapped field of the newer types: no gain unless `extra` gives one.
std::string typed(const std::string& type, const std::string& names,
                  const std::string& extra = "") {
    // The gain is optional for these types, so the default adds no key at all, unlike in mapped().
    return "  - type: " + type + "\n" + (extra.empty() ? "" : "    " + extra + "\n") +
           "    mapping:\n      names: " + names + "\n";
}

// The line printed when a scale factor's name leads nowhere. A field of that name with another
// type counts as not found: in the rows below a uint16 "sf" is refused although it is decoded
// under that name.
std::string unknownScale(int field, const std::string& name) {
    return text::kUnknownScaleFactor + kWhere + " field " + std::to_string(field) + " names \"" +
           name + "\", which is no sunssf or int16 field of its block";
}

// Every type in every word and byte order, the values that mean "not available", the edges of
// double precision, scale factor registers and offsets.
const std::vector<DecodeCase>& formatCases() {
    // Word order swaps registers and byte order swaps the bytes within each: 230.1 is 0x4366,
    // 0x199A as sent by default, 0x199A, 0x4366 with little word order and 0x6643, 0x9A19 with
    // little byte order. One register has no word order to change, but its bytes can swap: 0x3412
    // is read as 0x1234 = 4660, and gain 0.1 gives 466. 64-bit integers become doubles, so 2^53 is
    // exact and 2^53 + 1 rounds back to 9007199254740992. NaN and the infinities, which JSON
    // cannot express, become null.
    static const std::vector<DecodeCase> cases{
        {"Int32HighWordFirst", typed("int32", "[v]"), {0xFFFF, 0xFFFE}, R"({"v": -2.0})", {}},
        {"Int32LowWordFirst",
         typed("int32", "[v]", "wordOrder: little"),
         {0xFFFE, 0xFFFF},
         R"({"v": -2.0})",
         {}},
        {"Int32Lowest", typed("int32", "[v]"), {0x8000, 0}, R"({"v": -2147483648.0})", {}},
        {"Float32", typed("float32", "[v]"), {0x4366, 0x199A}, R"({"v": 230.10000610351562})", {}},
        {"Float32LowWordFirst",
         typed("float32", "[v]", "wordOrder: little"),
         {0x199A, 0x4366},
         R"({"v": 230.10000610351562})",
         {}},
        {"Float32BytesSwapped",
         typed("float32", "[v]", "byteOrder: little"),
         {0x6643, 0x9A19},
         R"({"v": 230.10000610351562})",
         {}},
        {"Float32BothSwapped",
         typed("float32", "[v]", "wordOrder: little\n    byteOrder: little"),
         {0x9A19, 0x6643},
         R"({"v": 230.10000610351562})",
         {}},
        {"Float32NaNIsNull", typed("float32", "[v]"), {0x7FC0, 0}, R"({"v": null})", {}},
        {"Float32InfinityIsNull", typed("float32", "[v]"), {0x7F80, 0}, R"({"v": null})", {}},
        {"Float32MinusInfinityIsNull", typed("float32", "[v]"), {0xFF80, 0}, R"({"v": null})", {}},
        {"Float64", typed("float64", "[v]"), {0x3FF8, 0, 0, 0}, R"({"v": 1.5})", {}},
        {"Float64LowWordFirst",
         typed("float64", "[v]", "wordOrder: little"),
         {0, 0, 0, 0x3FF8},
         R"({"v": 1.5})",
         {}},
        {"Float64NaNIsNull", typed("float64", "[v]"), {0x7FF8, 0, 0, 1}, R"({"v": null})", {}},
        {"Uint64TwoTo53IsExact",
         typed("uint64", "[v]"),
         {0x0020, 0, 0, 0},
         R"({"v": 9007199254740992.0})",
         {}},
        {"Uint64AboveTwoTo53Rounds",
         typed("uint64", "[v]"),
         {0x0020, 0, 0, 1},
         R"({"v": 9007199254740992.0})",
         {}},
        {"Uint64JustBelowTwoTo53",
         typed("uint64", "[v]", "wordOrder: little"),
         {0xFFFF, 0xFFFF, 0xFFFF, 0x001F},
         R"({"v": 9007199254740991.0})",
         {}},
        {"Int64MinusOne",
         typed("int64", "[v]"),
         {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
         R"({"v": -1.0})",
         {}},
        {"Int64Lowest",
         typed("int64", "[v]"),
         {0x8000, 0, 0, 0},
         R"({"v": -9223372036854775808.0})",
         {}},
        {"Acc32", typed("acc32", "[e]", "gain: 0.1"), {0x0001, 0x0002}, R"({"e": 6553.8})", {}},
        {"Acc32LowWordFirst",
         typed("acc32", "[e]", "wordOrder: little"),
         {0x0002, 0x0001},
         R"({"e": 65538.0})",
         {}},
        {"SunssfReportsTheExponent", typed("sunssf", "[sf]"), {0xFFFE}, R"({"sf": -2.0})", {}},
        {"SunssfSentinelIsNull", typed("sunssf", "[sf]"), {0x8000}, R"({"sf": null})", {}},
        {"Uint16BytesSwappedKeepsSinglePrecision",
         mapped("uint16", "[v]", "gain: 0.1\n    byteOrder: little"),
         {0x3412},
         R"({"v": 466.0})",
         {}},
        {"Int16BytesSwapped",
         mapped("int16", "[v]", "gain: 1\n    byteOrder: little"),
         {0xFFFE},
         R"({"v": -257.0})",
         {}},
        {"Uint32LowWordFirst",
         mapped("uint32", "[v]", "gain: 1\n    wordOrder: little"),
         {0x0002, 0x0001},
         R"({"v": 65538.0})",
         {}},
        {"Uint16WordOrderChangesNothing",
         mapped("uint16", "[v]", "gain: 0.1\n    wordOrder: little"),
         {123},
         R"({"v": 12.300000190734863})",
         {}},
        {"ScaleFactorAfterTheValue",
         mapped("int16", "[p]", "gain: 1\n    scaleFactor: p_sf") + typed("sunssf", "[p_sf]"),
         {2345, 0xFFFF},
         R"({"p": 234.5, "p_sf": -1.0})",
         {}},
        {"ScaleFactorBeforeTheValue",
         typed("sunssf", "[sf]") + typed("acc32", "[e]", "scaleFactor: sf"),
         {2, 0, 12},
         R"({"sf": 2.0, "e": 1200.0})",
         {}},
        {"ScaleFactorFromAnInt16",
         mapped("int16", "[sf]", "gain: 1") + typed("float32", "[v]", "scaleFactor: sf"),
         {0xFFFD, 0x3FC0, 0},
         R"({"sf": -3.0, "v": 0.0015})",
         {}},
        {"ScaleFactorSentinelIsNull",
         typed("sunssf", "[sf]") + mapped("uint16", "[v]", "gain: 1\n    scaleFactor: sf"),
         {0x8000, 5},
         R"({"sf": null, "v": null})",
         {}},
        {"ScaleFactorOutsideTenIsNull",
         typed("sunssf", "[sf]") + mapped("uint16", "[v]", "gain: 1\n    scaleFactor: sf"),
         {11, 5},
         R"({"sf": 11.0, "v": null})",
         {}},
        {"ScaleFactorTenIsApplied",
         typed("sunssf", "[sf]") + mapped("uint16", "[v]", "gain: 1\n    scaleFactor: sf"),
         {10, 5},
         R"({"sf": 10.0, "v": 50000000000.0})",
         {}},
        {"ScaleFactorNamingNothingIsNull",
         mapped("uint16", "[v]", "gain: 1\n    scaleFactor: nowhere") + mapped("uint16", "[w]"),
         {5, 6},
         R"({"v": null, "w": 6.0})",
         {unknownScale(0, "nowhere")}},
        {"ScaleFactorOfTheWrongTypeIsNotFound",
         mapped("uint16", "[sf]") + mapped("uint16", "[v]", "gain: 1\n    scaleFactor: sf"),
         {1, 6},
         R"({"sf": 1.0, "v": null})",
         {unknownScale(1, "sf")}},
        {"InvalidValueOfAnOriginalType",
         mapped("uint16", "[v]", "gain: 1\n    invalidValue: 0xFFFF"),
         {0xFFFF},
         R"({"v": null})",
         {}},
        {"InvalidValueList",
         mapped("int16", "[a]", "gain: 1\n    invalidValue: [0x7FFF, 0x8000]") +
             mapped("int16", "[b]", "gain: 1\n    invalidValue: [0x7FFF, 0x8000]"),
         {0x8000, 0x8001},
         R"({"a": null, "b": -32767.0})",
         {}},
        {"InvalidValueOfTheWholeWidth",
         typed("acc32", "[e]", "invalidValue: 0xFFFFFFFF"),
         {0xFFFF, 0xFFFF},
         R"({"e": null})",
         {}},
        {"InvalidValueAfterWordOrder",
         typed("int32", "[v]", "wordOrder: little\n    invalidValue: 0x80000000"),
         {0, 0x8000},
         R"({"v": null})",
         {}},
        {"OffsetAfterTheSinglePrecisionProduct",
         mapped("uint16", "[t]", "gain: 0.1\n    offset: -40"),
         {650},
         R"({"t": 25.0})",
         {}},
        {"OffsetWithGainOfANewType",
         typed("float32", "[v]", "gain: 2\n    offset: 1"),
         {0x3FC0, 0},
         R"({"v": 4.0})",
         {}},
        {"OffsetOfASum",
         mapped("sumint16", "[t]", "gain: 1\n    address: [1, 2]\n    offset: 0.5"),
         {1, 2},
         R"({"t": 3.5})",
         {}},
        {"PackedTextHighByteFirst",
         typed("packedString", "[s]", "quantity: 2"),
         {0x5375, 0x6E53},
         R"({"s": "SunS"})",
         {}},
        {"PackedTextTrimsNulsAndSpaces",
         typed("packedString", "[s]", "quantity: 3"),
         {0x4142, 0x2000, 0x0020},
         R"({"s": "AB"})",
         {}},
        {"PackedTextKeepsInnerNuls",
         typed("packedString", "[s]", "quantity: 2"),
         {0x4100, 0x4200},
         "{\"s\": \"A\\u0000B\"}",
         {}},
        {"PackedTextLowByteFirst",
         typed("packedString", "[s]", "quantity: 1\n    byteOrder: little"),
         {0x4241},
         R"({"s": "AB"})",
         {}},
        {"PackedTextLatin1",
         typed("packedString", "[s]", "quantity: 1"),
         {0x43E9},
         "{\"s\": \"C\\u00e9\"}",
         {}},
        {"UnmappedNewTypesSkipTheirWidth",
         unmapped("float64") + unmapped("sunssf") + unmapped("packedString", "quantity: 2") +
             unmapped("acc32") + mapped("uint16", "[n]"),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         R"({"n": 10.0})",
         {}},
        {"Uint64PastTheEndStops",
         typed("uint64", "[v]"),
         {1, 2, 3},
         "{}",
         {outside(0, "uint64", 4, 0, 3)}},
    };
    // The scale factor is a power of ten: 2345 with -1 gives 234.5, and 12 with 2 gives 1200. Its
    // field may stand before or after the value. An exponent of 10 still applies; 11, the sentinel
    // 0x8000 or a name not found make the value null while decoding goes on. The offset is added
    // last: 650 * 0.1 - 40 = 25, and 1.5 * 2 + 1 = 4. An invalid value is compared after the words
    // are put in order, so 0, 0x8000 with little word order matches 0x80000000.
    return cases;
}

// A separate prefix keeps these rows apart from the first table's, so a name needs to be unique
// only within its own list and either table can be run alone with a filter.
INSTANTIATE_TEST_SUITE_P(Formats, DecodeTable, testing::ValuesIn(formatCases()),
                         [](const testing::TestParamInfo<DecodeCase>& item) {
                             return std::string(item.param.name);
                         });

TEST(BlockDecoder, AppendsAfterEarlierBlocks) {
    const YAML::Node block = YAML::Load(
        "{start: 0, end: 1, fields: [{type: uint16, gain: 1, "
        "mapping: {names: [n]}}]}");
    Json::Value result;
    // One record serves both calls, as a compiled block is meant to be decoded again and again.
    const catalogue::BlockRecord record = recordOf(block);
    decodeBlock(result, record, {1});
    // The second call has to add its object behind the first and must neither replace it nor merge
    // into it, although both write the name "n".
    decodeBlock(result, record, {2});
    EXPECT_EQ(result, json(R"([{"n": 1.0}, {"n": 2.0}])"));
}

// Copies of a YAML::Node share one tree, so a change made through any copy while compiling or
// decoding would show up in the second dump.
TEST(BlockDecoder, LeavesTheCatalogueUnchanged) {
    const std::string text =
        "{start: 0, end: 2, fields: [{type: uint16}, {type: sumint16, "
        "address: [1], mapping: {}}, {type: uint32, mapping: {names: [x]}}]}";
    const YAML::Node block = YAML::Load(text);
    const std::string before = YAML::Dump(block);
    const catalogue::BlockRecord record = recordOf(block);
    Json::Value result;
    // The uint16 leaves at most one of the two registers, too few for the uint32, so decoding
    // stops there with a printed line. The capture keeps that line out of the test's output. The
    // missing gain of the uint32 raises nothing here for the same reason.
    testing::internal::CaptureStderr();
    decodeBlock(result, record, {1, 2});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(YAML::Dump(block), before);
}

// One row of the table of faulty field entries. Its `fields` are given to decode() like those of a
// decoding row, but no result is expected.
struct BadFieldCase {
    const char* name;
    std::string fields;
    std::string message;  // a part of the error's message
};

void PrintTo(const BadFieldCase& c, std::ostream* os) {
    *os << c.name;
}

class BadFieldTable : public testing::TestWithParam<BadFieldCase> {};

TEST_P(BadFieldTable, RaisesCatalogueErrorNamingTheField) {
    const BadFieldCase& c = GetParam();
    // A plain try block, because the message has to be examined and not just the type. An
    // exception of another type leaves the body, and GoogleTest reports it as a failure.
    try {
        // Four registers leave room for each row's readable fields, which take two at most, so the
        // error comes from the entry itself and not from the block's length.
        decode(c.fields, {1, 2, 3, 4});
        // FAIL records the failure and returns from the test without throwing, so the clause below
        // does not catch it.
        FAIL() << "no error";
    } catch (const CatalogueError& e) {
        // Looks for a part of the text only, so the message may say more before or after it.
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

// The rows cover absent keys, values of the wrong YAML kind, scalars that do not convert and a
// word order that is neither of the two allowed. Fields are counted from 0: "MissingType" puts a
// good field first, so its message has to name field 1, which shows that the index follows the
// list. The sums and strings appear because they need keys of their own, "address" and "quantity".
INSTANTIATE_TEST_SUITE_P(
    Fields, BadFieldTable,
    testing::Values(
        BadFieldCase{"MissingType", mapped("uint16", "[a]") + "  - gain: 1\n",
                     kWhere + " field 1 key \"type\" is missing"},
        BadFieldCase{"TypeIsASequence", "  - type: [uint16]\n",
                     kWhere + " field 0 key \"type\" cannot be read"},
        BadFieldCase{"FieldIsNotAMapping", "  - uint16\n", kWhere + " field 0 is not a mapping"},
        BadFieldCase{"GainIsNotANumber", mapped("uint16", "[a]", "gain: abc"),
                     kWhere + " field 0 key \"gain\" cannot be read"},
        BadFieldCase{"MissingGain", mapped("uint32", "[a]", "x: 1"),
                     kWhere + " field 0 key \"gain\" is missing"},
        BadFieldCase{"QuantityIsNotAnInteger", unmapped("string", "quantity: 1.5"),
                     kWhere + " field 0 key \"quantity\" cannot be read"},
        BadFieldCase{"NamesIsAScalar", mapped("uint16", "power"),
                     kWhere + " field 0 key \"names\" is not a sequence"},
        BadFieldCase{"NameIsAMapping", mapped("uint16", "[{a: 1}]"),
                     kWhere + " field 0 key \"names\" entry 0 cannot be read"},
        BadFieldCase{"SumWithoutAddress", mapped("sumint16", "[t]"),
                     kWhere + " field 0 key \"address\" is missing"},
        BadFieldCase{"UnknownWordOrder", typed("int32", "[a]", "wordOrder: middle"),
                     kWhere + " field 0 key \"wordOrder\" is \"middle\", neither big nor little"},
        BadFieldCase{"InvalidValueIsNotANumber", typed("int32", "[a]", "invalidValue: none"),
                     kWhere + " field 0 key \"invalidValue\" cannot be read"},
        BadFieldCase{"SumAddressIsAScalar", mapped("sumint16", "[t]", "gain: 1\n    address: 4"),
                     kWhere + " field 0 key \"address\" is not a sequence"}),
    [](const testing::TestParamInfo<BadFieldCase>& item) { return std::string(item.param.name); });

TEST(BlockDecoder, BlockWithoutFieldsIsACatalogueError) {
    const YAML::Node block = YAML::Load("{start: 0, end: 1}");
    Json::Value result;
    // The record is built inside the macro, so the test passes whether compiling or decoding
    // raises the error.
    EXPECT_THROW(decodeBlock(result, recordOf(block), {1}), CatalogueError);
    // Still null, not an empty array: a block that fails this way must leave nothing behind in the
    // result.
    EXPECT_TRUE(result.isNull());
}

}  // namespace
}  // namespace vantrel
