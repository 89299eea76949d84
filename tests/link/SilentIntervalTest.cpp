#include "link/SilentInterval.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace vantrel {
namespace {

struct Case {
    int baud;
    int data;
    char parity;
    char stop;
    long micros;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.baud << " " << c.data << c.parity << c.stop;
}

class SilentIntervalCases : public testing::TestWithParam<Case> {};

TEST_P(SilentIntervalCases, IsThreeAndAHalfCharacters) {
    const Case& c = GetParam();
    EXPECT_EQ(silentInterval(c.baud, c.data, c.parity, c.stop).count(), c.micros);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SilentIntervalCases,
    testing::Values(Case{9600, 8, 'N', '1', 3645},   // 10 bits a character
                    Case{9600, 8, 'E', '1', 4010},   // parity adds a bit
                    Case{9600, 8, 'O', '2', 4375},   // so does the second stop bit
                    Case{19200, 8, 'N', '1', 1822},  // 19200 still counts characters
                    Case{19200, 8, 'N', '2', 2005},
                    Case{1200, 7, 'E', '\0', 32083},  // any stop text but '1' means two
                    Case{38400, 8, 'N', '1', 1750},   // above 19200 the interval is fixed
                    Case{115200, 8, 'E', '2', 1750},
                    Case{12345, 8, 'N', '1', 3645},  // libmodbus opens it at 9600
                    Case{-5, 8, 'N', '1', 3645}));

struct LatencyCase {
    const char* name;
    const char* timer;  // what the adapter's latency_timer holds; nullptr: no such file
    long micros;
};

void PrintTo(const LatencyCase& c, std::ostream* os) {
    *os << c.name;
}

class AdapterLatencyCases : public testing::TestWithParam<LatencyCase> {};

// A sysfs of our own, with one adapter at ttyUSB0.
TEST_P(AdapterLatencyCases, IsTheLatencyTimerWhereTheAdapterShowsIt) {
    const LatencyCase& c = GetParam();
    const test::TempDir sys;
    sys.mkdir("class/tty/ttyUSB0/device");
    if (c.timer != nullptr) {
        sys.write("class/tty/ttyUSB0/device/latency_timer", c.timer);
    }
    EXPECT_EQ(adapterLatency("/dev/ttyUSB0", sys.path()).count(), c.micros);
}

INSTANTIATE_TEST_SUITE_P(
    Timers, AdapterLatencyCases,
    testing::Values(LatencyCase{"ftdiDefault", "16\n", 16000}, LatencyCase{"lowered", "1\n", 1000},
                    LatencyCase{"zero", "0\n", 0}, LatencyCase{"largest", "255", 255000},
                    LatencyCase{"tooLarge", "256\n", 0}, LatencyCase{"notANumber", "fast\n", 0},
                    LatencyCase{"trailingText", "16 ms\n", 0}, LatencyCase{"empty", "", 0},
                    LatencyCase{"noTimer", nullptr, 0}),
    [](const auto& item) { return std::string(item.param.name); });

TEST(AdapterLatency, IsZeroForLinesThatNameNoAdapter) {
    const test::TempDir sys;
    sys.write("class/tty/ttyUSB0/device/latency_timer", "16\n");
    for (const char* line : {"/dev/ttyS0", "/dev/pts/3", "", "/dev/", "/dev/.."}) {
        EXPECT_EQ(adapterLatency(line, sys.path()).count(), 0) << line;
    }
}

}  // namespace
}  // namespace vantrel
