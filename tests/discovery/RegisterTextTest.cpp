/*
 * Checks how the register words of a probe become text, and when such a read counts as a match.
 * Plain text takes one character per register, packed text two, and both are compared byte for
 * byte, zero bytes included. The first tests fix the conversions and the search for a run of
 * words; two tables of cases then go through the text comparison and through the whole match with
 * its offset.
 */
#include "discovery/ProbeCandidate.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(RegisterText, TakesTheLowByteOfEachRegisterAndKeepsZeroBytes) {
    // Only the low bytes 41, 42, 00 and 43 may show in the text. The expected string is given its
    // length, as a bare literal would end at the zero byte.
    const std::string text = registerText({0x4141, 0x0042, 0xFF00, 0x1243});
    EXPECT_EQ(text, std::string("AB\0C", 4));
}

TEST(RegisterText, HasOneCharacterPerRegister) {
    EXPECT_EQ(registerText({}), "");
    // One Modbus read returns at most 125 registers; all zeros must still keep their full length.
    EXPECT_EQ(registerText(std::vector<uint16_t>(125, 0)).size(), 125u);
}

TEST(RegisterText, PackedTakesBothBytesHighFirstAndTrimsNothing) {
    EXPECT_EQ(packedRegisterText({0x5375, 0x6E53}), "SunS");
    // Neither the leading zero byte nor the trailing space may be dropped.
    EXPECT_EQ(packedRegisterText({0x0041, 0x4220}), std::string("\0AB ", 4));
    EXPECT_EQ(packedRegisterText({}), "");
}

TEST(RegisterText, WordRunMustBeContiguous) {
    const std::vector<uint16_t> words{1, 103, 66, 103};
    EXPECT_TRUE(holdsWordRun(words, {}));
    EXPECT_TRUE(holdsWordRun(words, {103, 66}));
    EXPECT_TRUE(holdsWordRun(words, {103}));
    EXPECT_FALSE(holdsWordRun(words, {103, 103}));
    EXPECT_FALSE(holdsWordRun(words, {66, 103, 0}));
}

struct MatchCase {
    std::string text;
    std::string matchingValue;
    bool matches;
};

// Zero bytes shown as \0, so that test names stay whole.
std::string visible(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    }
    return shown;
}

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << "\"" << visible(c.matchingValue) << "\" in \"" << visible(c.text) << "\"";
}

class RegisterTextMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RegisterTextMatch, FindsTheValueAnywhereByteForByte) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(matchesRegisterText(c.text, c.matchingValue), c.matches)
        << "text \"" << c.text << "\" value \"" << c.matchingValue << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterTextMatch,
    ::testing::Values(MatchCase{"AB", "B", true}, MatchCase{"AB", "AB", true},
                      MatchCase{"AB", "BA", false}, MatchCase{"AB", "", true},
                      MatchCase{"", "", true}, MatchCase{"AB", "ABC", false},
                      MatchCase{"ab", "AB", false},
                      // A zero register inside the text neither ends it nor hides what follows.
                      MatchCase{std::string("X\0SN42", 6), "SN42", true},
                      MatchCase{std::string("X\0SN42", 6), std::string("X\0S", 3), true},
                      MatchCase{std::string("X\0SN42", 6), "XSN", false}));

// The offset counts registers, not characters, and -1 lets the match start anywhere. An empty
// value or run demands nothing, so a case can test text or words alone.
struct OffsetCase {
    const char* name;
    std::vector<uint16_t> words;
    bool packed;
    int32_t offset;
    std::string value;
    std::vector<uint16_t> run;
    bool matches;
};

void PrintTo(const OffsetCase& c, std::ostream* os) {
    *os << c.name;
}

class ProbeMatchAtOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(ProbeMatchAtOffset, TextAndWordsMustStartAtTheOffsetAndFitTheRead) {
    const OffsetCase& c = GetParam();
    ConnectionParams candidate;
    candidate.matchingPacked = c.packed;
    candidate.matchingOffset = c.offset;
    candidate.matchingValue = c.value;
    candidate.matchingWords = c.run;
    EXPECT_EQ(matchesProbe(candidate, c.words), c.matches);
}

// "SunS", then the header of a 66-register common model, as a packed probe reads them.
const std::vector<uint16_t> kSunS{0x5375, 0x6E53, 1, 66};

// In packed text register n begins at character 2n, so offset 1 in kSunS is where "nS" starts.
// Unpacked, "AB" at offset 2 would need registers 2 and 3, but the read ends at register 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeMatchAtOffset,
    ::testing::Values(
        OffsetCase{"anywhereFindsItInside", {'X', 'A', 'B'}, false, -1, "AB", {}, true},
        OffsetCase{"atItsStart", {'X', 'A', 'B'}, false, 1, "AB", {}, true},
        OffsetCase{"notWhereItIs", {'X', 'A', 'B'}, false, 0, "AB", {}, false},
        OffsetCase{"runningPastTheRead", {'X', 'A', 'B'}, false, 2, "AB", {}, false},
        OffsetCase{"emptyTextAtTheLastRegister", {'X', 'A', 'B'}, false, 2, "", {}, true},
        OffsetCase{"packedAtTheHighByte", kSunS, true, 0, "SunS", {}, true},
        // The text starts at a register, so "nS" half-way through the first is not at 0.
        OffsetCase{"packedNotAtTheLowByte", kSunS, true, 0, "nS", {}, false},
        OffsetCase{"packedAtTheSecondRegister", kSunS, true, 1, "nS", {}, true},
        OffsetCase{"wordsAtTheirStart", kSunS, true, 2, "", {1, 66}, true},
        OffsetCase{"wordsElsewhere", kSunS, true, 1, "", {1, 66}, false},
        OffsetCase{"wordsAnywhere", kSunS, true, -1, "", {1, 66}, true},
        OffsetCase{"bothMustStartThere", kSunS, true, 0, "SunS", {0x5375}, true},
        OffsetCase{"bothButTheWordsDiffer", kSunS, true, 0, "SunS", {1}, false}),
    [](const auto& item) { return std::string(item.param.name); });

}  // namespace
}  // namespace vantrel
