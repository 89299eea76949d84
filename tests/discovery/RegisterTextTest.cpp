#include "discovery/ProbeCandidate.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(RegisterText, TakesTheLowByteOfEachRegisterAndKeepsZeroBytes) {
    const std::string text = registerText({0x4141, 0x0042, 0xFF00, 0x1243});
    EXPECT_EQ(text, std::string("AB\0C", 4));
}

TEST(RegisterText, HasOneCharacterPerRegister) {
    EXPECT_EQ(registerText({}), "");
    EXPECT_EQ(registerText(std::vector<uint16_t>(125, 0)).size(), 125u);
}

TEST(RegisterText, PackedTakesBothBytesHighFirstAndTrimsNothing) {
    EXPECT_EQ(packedRegisterText({0x5375, 0x6E53}), "SunS");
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

}  // namespace
}  // namespace vantrel
