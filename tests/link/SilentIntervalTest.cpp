#include "link/SilentInterval.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantrel
