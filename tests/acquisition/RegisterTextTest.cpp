/*
 * Checks how raw register bytes become valid UTF-8 text without losing a byte. A table pins the
 * exact result for valid, broken and out-of-range sequences, and one test covers the step from
 * registers to bytes. The last two send converted text through a JSON writer and reader, where any
 * invalid sequence left over would come back changed.
 */
#include "acquisition/RegisterText.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <random>
#include <sstream>

namespace vantrel {
namespace {

struct TextCase {
    const char* name;
    // A std::string, not a char pointer, so that zero bytes inside a case count.
    std::string bytes;
    std::string utf8;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of a dump of
// the struct.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class RegisterTextUtf8Table : public testing::TestWithParam<TextCase> {};

TEST_P(RegisterTextUtf8Table, GivesValidUtf8KeepingEveryByte) {
    EXPECT_EQ(latin1FallbackUtf8(GetParam().bytes), GetParam().utf8);
}

using namespace std::string_literals;

// Bytes that form no valid sequence are converted one by one as Latin-1: E9 becomes C3 A9, and the
// cut-off E2 82 becomes C3 A2 C2 82. Cases with zero bytes need the s suffix, or the text would
// end at the first zero. "\xC3" and "A" are separate literals because A would otherwise be read as
// another hex digit. Names must be unique and alphanumeric, since they become test names.
INSTANTIATE_TEST_SUITE_P(
    Bytes, RegisterTextUtf8Table,
    testing::Values(TextCase{"Ascii", "Model X1", "Model X1"},
                    TextCase{"ZeroBytesStay", "A\0\0B"s, "A\0\0B"s},
                    TextCase{"LoneHighByteIsLatin1", "caf\xE9", "caf\xC3\xA9"},
                    TextCase{"TwoByteSequencePasses", "caf\xC3\xA9", "caf\xC3\xA9"},
                    TextCase{"ThreeByteSequencePasses", "\xE2\x82\xAC", "\xE2\x82\xAC"},
                    TextCase{"FourByteSequencePasses", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                    TextCase{"StrayContinuationByte", "\x80", "\xC2\x80"},
                    TextCase{"SequenceCutShort", "\xE2\x82", "\xC3\xA2\xC2\x82"},
                    TextCase{"SequenceCutByAscii",
                             "\xC3"
                             "A",
                             "\xC3\x83"
                             "A"},
                    TextCase{"OverlongForm", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
                    TextCase{"OverlongThreeBytes", "\xE0\x80\xAF", "\xC3\xA0\xC2\x80\xC2\xAF"},
                    TextCase{"Surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
                    TextCase{"AboveUnicode", "\xF4\x90\x80\x80",
                             "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
                    TextCase{"ByteFF", "\xFF", "\xC3\xBF"}),
    [](const testing::TestParamInfo<TextCase>& item) { return std::string(item.param.name); });

// 0x4142 gives only 42, "B"; 0xFF00 gives a zero byte, which stays in the text; 0x00E9 goes
// through the Latin-1 fallback.
TEST(RegisterTextUtf8, TakesTheLowByteOfEachRegister) {
    const std::vector<uint16_t> words{0x4142, 0xFF00, 0x00E9, 0x1243};
    EXPECT_EQ(registerTextUtf8(words.data(), words.size()),
              "B\0\xC3\xA9"
              "C"s);
}

// jsoncpp replaces invalid UTF-8 with U+FFFD; what it writes must read back as the same text.
std::string throughJson(const std::string& text) {
    Json::StreamWriterBuilder writer;
    const std::string document = Json::writeString(writer, Json::Value(text));
    Json::Value back;
    std::istringstream in(document);
    Json::CharReaderBuilder reader;
    std::string errors;
    // EXPECT, because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(Json::parseFromStream(reader, in, &back, &errors)) << errors;
    return back.asString();
}

TEST(RegisterTextUtf8, SurvivesJsonForEveryPairOfBytes) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // The braces build a string of exactly two bytes, even when one is zero.
            const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
            const std::string text = latin1FallbackUtf8(bytes);
            ASSERT_EQ(throughJson(text), text) << a << " " << b;
        }
    }
}

TEST(RegisterTextUtf8, SurvivesJsonForRandomRegisters) {
    // The fixed seed repeats the same strings on each run, so a failure can be reproduced.
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 1 to 24 and start over. Even rounds, which draw only 80 to FF, get the
        // odd lengths; odd rounds draw from all byte values and get the even ones.
        std::string bytes(1 + round % 24, '\0');
        for (auto& c : bytes) {
            // Bias towards the bytes that start and continue sequences.
            c = static_cast<char>(round % 2 ? byte(random) : 0x80 | (byte(random) & 0x7F));
        }
        const std::string text = latin1FallbackUtf8(bytes);
        ASSERT_EQ(throughJson(text), text);
    }
}

}  // namespace
}  // namespace vantrel
