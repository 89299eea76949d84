// vantrel-ctl's pure parts: numbers printed short and exact, texts quoted, tables aligned, and
// the command line.

#include "CtlCommandLine.h"
#include "StatusText.h"
#include "TextTable.h"
#include "ValueText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace vantrel::ctl {
namespace {

// Checks the formatting and parsing functions of vantrel-ctl by direct calls, with no service, bus
// or child process. Number formatting is tested twice, against a table of chosen edge values and
// by reading random values back, and value formatting is expected to give the same short numbers.
// The remaining tests cover table layout, durations and times, and the command line, where a
// parsed call yields an action and, on a usage error, a message as well.
struct NumberCase {
    double value;
    const char* text;
};

// A value that some float equals exactly gets the shortest digits that identify it among floats,
// so 5.119999885559082 prints as 5.12; other values get the shortest digits that identify the
// double. Whole numbers keep plain digits up to 2^53, and 2^54 is already in exponent form.
TEST(CtlNumberText, PrintsTheShortestTextOfTheSingleOrDoubleValue) {
    const NumberCase cases[] = {
        {5.119999885559082, "5.12"},  // a 16-bit register times a gain, in single
        {230.10000610351562, "230.1"},
        {static_cast<double>(505 * 0.01F), "5.0499997"},  // the single product is not 5.05F
        {0.1, "0.1"},                                     // a double that no single equals
        {6753.6000000000004, "6753.6"},
        {1.0 / 3.0, "0.3333333333333333"},
        {42.0, "42"},
        {-0.5, "-0.5"},
        {0.0, "0"},
        {16777217.0, "16777217"},                  // 2^24 + 1: a double, not a single
        {9007199254740993.0, "9007199254740992"},  // 2^53 + 1 is already 2^53 as a double
        {-16777216.0, "-16777216"},
        {18014398509481984.0, "1.8014399e+16"},  // 2^54: past the exact whole numbers
        {1e21, "1e+21"},
        {3.4028234663852886e38, "3.4028235e+38"},  // the largest single
        {1e300, "1e+300"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numberText(c.value), c.text) << c.value;
    }
}

TEST(CtlNumberText, ReadsBackAsTheSameValue) {
    // The fixed seed gives the same 20000 values in each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    // Powers from -40 to 40 reach past both ends of the normal float range, so floats that
    // overflow or lose precision near zero come up as well.
    std::uniform_int_distribution<int> exponent(-40, 40);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    for (int i = 0; i < 20000; ++i) {
        const double wide = mantissa(random) * std::pow(10.0, exponent(random));
        const auto narrow = static_cast<float>(wide);
        EXPECT_EQ(std::strtod(numberText(wide).c_str(), nullptr), wide) << numberText(wide);
        // A magnitude above about 3.4e38, such as 5e39, becomes infinity as a float and is left
        // out of the float check.
        if (std::isfinite(narrow)) {
            // Has to be read back with strtof: the text holds just enough digits for a float, and
            // 5.12 read as a double is not the widened float it came from.
            EXPECT_EQ(std::strtof(numberText(narrow).c_str(), nullptr), narrow)
                << numberText(narrow);
        }
    }
}

TEST(CtlValueText, QuotesTextsAndEscapesControlBytes) {
    EXPECT_EQ(valueText(Json::Value("SF-5000")), "\"SF-5000\"");
    // The length 3 is given because a plain literal would end at the zero byte and lose the b.
    EXPECT_EQ(valueText(Json::Value(std::string("a\0b", 3))), "\"a\\x00b\"");
    // Newline, tab and carriage return have short escapes; other control bytes, 0x7F included,
    // become \x and two uppercase hex digits.
    EXPECT_EQ(valueText(Json::Value("q\"\\\n\t\r\x1b\x7f")), "\"q\\\"\\\\\\n\\t\\r\\x1B\\x7F\"");
    // The bytes C3 A9 are one UTF-8 letter and must pass unescaped, although both are above 0x7F.
    EXPECT_EQ(valueText(Json::Value("Soleil \xC3\xA9t\xC3\xA9")), "\"Soleil \xC3\xA9t\xC3\xA9\"");
    EXPECT_EQ(valueText(Json::Value()), "null");
    EXPECT_EQ(valueText(Json::Value(true)), "true");
    EXPECT_EQ(valueText(Json::Value(-7)), "-7");
    EXPECT_EQ(valueText(Json::Value(12.300000190734863)), "12.3");
}

TEST(CtlTextTable, AlignsColumnsByCharacters) {
    TextTable table({"NAME", "VALUE"});
    // This name is five bytes but four characters, so it takes seven spaces to reach the second
    // column: nine for the width of frequency, plus a gap of two, less four. Padding by bytes
    // would leave the row one short.
    table.add({"t\xC3\xA9mp", "1"});
    table.add({"frequency", "50.01"});
    EXPECT_EQ(table.text(),
              "NAME       VALUE\n"
              "t\xC3\xA9mp       1\n"
              "frequency  50.01\n");
}

TEST(CtlStatusText, PrintsDurationsAndTimesShort) {
    // The values sit on both sides of each change of unit. At most two units are shown and the
    // rest is cut, not rounded: 90061 seconds is 1 d 1 h 1 min 1 s and prints as 1 d 1 h. A
    // negative duration counts as zero.
    const std::pair<double, const char*> durations[] = {
        {0, "0 s"},           {59.9, "59 s"},         {60, "1 min 00 s"}, {3599, "59 min 59 s"},
        {3600, "1 h 00 min"}, {86399, "23 h 59 min"}, {86400, "1 d 0 h"}, {90061, "1 d 1 h"},
        {-5, "0 s"}};
    for (const auto& [seconds, text] : durations) {
        EXPECT_EQ(durationText(seconds), text) << seconds;
    }
    EXPECT_EQ(timeText(Json::Value("2026-12-19T08:10:02.113Z")), "2026-12-19 08:10:02");
    EXPECT_EQ(timeText(Json::Value()), "-");
}

using Command = CtlCommandLine::Command;
using Action = CtlCommandLine::Action;

CtlCommandLine parse(std::vector<std::string> arguments) {
    return parseCtlCommandLine(arguments);
}

TEST(CtlCommandLine, ReadsEachCommandWithOptionsAnywhere) {
    const auto models = parse({"--url", "http://gw:8383", "models", "--json"});
    EXPECT_EQ(models.action, Action::kRun);
    EXPECT_EQ(models.command, Command::kModels);
    EXPECT_EQ(models.url, "http://gw:8383");
    EXPECT_TRUE(models.json);

    const auto discover = parse({"discover", "--all"});
    EXPECT_TRUE(discover.allModels);
    EXPECT_EQ(parse({"discover", "VM-3PH"}).identifier, "VM-3PH");

    const auto read = parse({"read", "3", "--block", "2"});
    EXPECT_EQ(read.connection, "3");
    EXPECT_EQ(read.block, 2);
    // With --all the block stays without a value, which keeps it distinct from block 0.
    EXPECT_FALSE(parse({"read", "3", "--all"}).block.has_value());

    const auto limit =
        parse({"limit", "modbusrtu://x", "60", "--nominal", "5000", "--revert", "0"});
    EXPECT_EQ(limit.action, Action::kRun);
    EXPECT_EQ(limit.percent, 60);
    EXPECT_EQ(limit.nominalWatts, 5000);
    EXPECT_EQ(limit.revertSeconds, 0);
    // Help wins over running the call, yet the command is still recorded, as the next check shows.
    EXPECT_EQ(parse({"read", "1", "--help"}).action, Action::kHelp);
    EXPECT_EQ(parse({"read", "1", "--help"}).command, Command::kRead);
    EXPECT_EQ(parse({"status", "--json"}).command, Command::kStatus);
}

TEST(CtlCommandLine, RefusesWhatIsNotAValidCall) {
    // Covers missing and surplus arguments, unknown words, options without their value, and values
    // out of range or not whole. Two valid options can also clash, as --block and --all do, and
    // limit is refused without --nominal.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"models", "extra"},
        {"status", "extra"},
        {"discover"},
        {"discover", "A", "B"},
        {"read"},
        {"read", "1", "--block", "x"},
        {"read", "1", "--block", "-1"},
        {"read", "1", "--block", "1", "--all"},
        {"limit", "1", "60"},
        {"limit", "1", "6.5", "--nominal", "5000"},
        {"limit", "1", "60", "--nominal"},
        {"models", "--url"},
        {"models", "--verbose"},
    };
    for (const auto& arguments : bad) {
        const auto line = parse(arguments);
        EXPECT_EQ(line.action, Action::kUsageError) << ::testing::PrintToString(arguments);
        EXPECT_FALSE(line.error.empty());
    }
}

TEST(CtlCommandLine, TellsFindNumbersFromConnectionStrings) {
    EXPECT_EQ(findNumber("1"), 1u);
    EXPECT_EQ(findNumber("12"), 12u);
    // Finds are numbered from 1, so 0 is no find number, just like a negative number or a
    // connection string.
    EXPECT_FALSE(findNumber("0").has_value());
    EXPECT_FALSE(findNumber("-1").has_value());
    EXPECT_FALSE(findNumber("modbusrtu://identifier=A;port=/dev/ttyUSB0").has_value());
}

}  // namespace
}  // namespace vantrel::ctl
