// The kernel's terminal driver table as the port check reads it.

#include "link/TtyDrivers.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// As a gateway shows it: single minors and ranges, system terminals, consoles, both pty
// sides, UARTs and USB adapters.
const char* const kDrivers =
    "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
    "/dev/console         /dev/console    5       1 system:console\n"
    "/dev/ptmx            /dev/ptmx       5       2 system\n"
    "/dev/vc/0            /dev/vc/0       4       0 system:vtmaster\n"
    "usbserial            /dev/ttyUSB   188 0-511 serial\n"
    "acm                  /dev/ttyACM   166 0-255 serial\n"
    "ttyAMA               /dev/ttyAMA   204 64-77 serial\n"
    "serial               /dev/ttyS       4 64-111 serial\n"
    "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
    "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
    "unknown              /dev/tty        4 1-63 console\n";

// One lookup and its expected outcome. When driver is null, serial is not compared, since there is
// no range whose type could be checked.
struct LookupCase {
    unsigned major;
    unsigned minor;
    const char* driver;  // nullptr: no driver serves it
    bool serial;
};

TEST(TtyDrivers, FindsTheDriverOfEveryDeviceNumber) {
    const std::vector<TtyDriverRange> table = parseTtyDrivers(kDrivers);
    ASSERT_EQ(table.size(), 11u);
    // The cases sit on the edges of the ranges, both ends of which belong to the range. Major 4 is
    // split over three rows, so the major alone does not decide: minor 0 is /dev/vc/0, 63 is
    // unknown, 64 and 111 are serial, and 112 falls past the last row. 5:3 has a listed major but
    // no matching minor; 1:3 has no listed major at all.
    const LookupCase cases[] = {
        {5, 0, "/dev/tty", false},     {5, 1, "/dev/console", false},
        {5, 2, "/dev/ptmx", false},    {5, 3, nullptr, false},
        {4, 0, "/dev/vc/0", false},    {4, 1, "unknown", false},
        {4, 63, "unknown", false},     {4, 64, "serial", true},
        {4, 111, "serial", true},      {4, 112, nullptr, false},
        {188, 0, "usbserial", true},   {188, 511, "usbserial", true},
        {166, 3, "acm", true},         {204, 64, "ttyAMA", true},
        {204, 63, nullptr, false},     {136, 1048575, "pty_slave", true},
        {128, 0, "pty_master", false}, {1, 3, nullptr, false},
    };
    for (const LookupCase& c : cases) {
        // Names the device number, such as 4:64, in a failure message, as all cases share the same
        // checks.
        SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
        const TtyDriverRange* range = findTtyDriver(table, c.major, c.minor);
        if (c.driver == nullptr) {
            EXPECT_EQ(range, nullptr);
            continue;
        }
        // Ends the whole test on a null range, before the lines below dereference it.
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->driver, c.driver);
        EXPECT_EQ(isSerialLineType(range->type), c.serial) << range->type;
    }
}

// Five lines are dropped: an empty one, one with too few fields, a major with a trailing letter, a
// range that runs backwards (9-8) and a minor too large for 32 bits.
TEST(TtyDrivers, LeavesOutLinesWithoutTheFormAndKeepsANameWithABlank) {
    const std::vector<TtyDriverRange> table = parseTtyDrivers(
        "\n"
        "short line 4 64\n"
        "bad-major           /dev/x        4x 64 serial\n"
        "bad-minors          /dev/x         4 9-8 serial\n"
        "huge                /dev/x         4 1-99999999999 serial\n"
        "my uart             /dev/ttyMY   240 0-3 serial\n"
        "last                /dev/ttyL    241 7 serial");
    // The two remaining rows keep their input order, which the indexes below rely on. The last has
    // no newline at its end, and its single minor 7 becomes the range 7 to 7.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].driver, "my uart");
    EXPECT_EQ(table[0].major, 240u);
    EXPECT_EQ(table[0].lastMinor, 3u);
    EXPECT_EQ(table[1].firstMinor, 7u);
    EXPECT_EQ(table[1].lastMinor, 7u);
    EXPECT_TRUE(parseTtyDrivers("").empty());
}

TEST(TtyDrivers, OnlySerialAndPtySlaveAreSerialLines) {
    for (const char* type : {"serial", "pty:slave"}) {
        EXPECT_TRUE(isSerialLineType(type)) << type;
    }
    // The whole type counts, case included: "pty:master" shares its start with an accepted type,
    // and "Serial" differs only in its capital.
    for (const char* type : {"system", "system:console", "console", "pty:master", "Serial", ""}) {
        EXPECT_FALSE(isSerialLineType(type)) << type;
    }
}

}  // namespace
}  // namespace vantrel
