// The check that a port is a serial line: every kind of port on the kernel's driver table and
// without it, that nothing is opened to tell, the table read again only when a device is not
// in it, and many threads at once.

#include "link/SerialPortCheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/Isolation.h"
#include "support/SimulatedBus.h"
#include "support/TempDir.h"
#include "support/WatchedPorts.h"

namespace vantrel {
namespace {

using Kind = PortVerdict::Kind;
using test::PortCase;
using test::SimulatedBus;
using test::TempDir;
using test::WatchedPorts;

// These tests send no request; the bus is there for the pty behind port().
const char* const kLine = "devices:\n  - slave: 2\n    registers: {0: [1]}\n";

// Laid out like a line of /proc/tty/drivers: name, device path, major number, minor range, type.
// Major 136 with these minors covers the pty slaves of the simulated lines.
std::string ptyDriverLine() {
    return "pty_slave            /dev/pts      136 0-1048575 pty:slave\n";
}

// Covers only 4:64 to 4:111, so a table holding this line alone knows no pty slave.
std::string otherDriverLine() {
    return "serial               /dev/ttyS       4 64-111 serial\n";
}

// Fits only paths that exist, because exists is expected to be true whatever the verdict.
void expectVerdict(const PortVerdict& verdict, const PortCase& c) {
    EXPECT_EQ(verdict.kind, c.serial ? Kind::kSerial : Kind::kRefused);
    EXPECT_EQ(verdict.reason, c.reason);
    EXPECT_TRUE(verdict.exists);
}

TEST(SerialPortCheck, AcceptsOnlySerialLinesAndOpensNothingToTell) {
    VANTREL_REQUIRE_ROOT("to make device nodes");
    const SimulatedBus bus(kLine);
    WatchedPorts ports(bus.port());
    SerialPortCheck& check = SerialPortCheck::process();
    for (const PortCase& c : ports.cases()) {
        SCOPED_TRACE(c.name);
        // With a driver table both calls must give the same verdict; without one, inspect() may
        // leave a port unconfirmed that confirm() settles.
        expectVerdict(check.inspect(c.path), c);
        expectVerdict(check.confirm(c.path), c);
    }
    // Relies on the order of cases(): the last one is a link, and index 9 is the path it resolves
    // to.
    EXPECT_EQ(check.confirm(ports.cases().back().path).path, ports.cases()[9].path)
        << "a link opens the pty slave that the link resolves to";
    EXPECT_EQ(ports.opened(), std::vector<std::string>{});
}

struct SystemCase {
    std::string path;
    bool exists;
    std::string reason;
    bool everywhere = true;  // false: a machine (a container) may lack it
};

// stat() follows links and reads only the metadata, so asking does not open the device.
bool present(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

TEST(SerialPortCheck, RefusesTheSystemsOwnDevicesAndMissingPaths) {
    VANTREL_REQUIRE_ROOT("to make device nodes");
    const TempDir dir;
    const std::string loop = dir.path() + "/loop0";
    const std::string console = dir.path() + "/tty1";
    ASSERT_EQ(::mknod(loop.c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
    // The node lies in a temporary folder, yet the expected reason names a console driver: the
    // device number decides, not the path.
    ASSERT_EQ(::mknod(console.c_str(), S_IFCHR | 0600, makedev(4, 1)), 0);
    const std::string file = dir.write("file", "");
    const SystemCase cases[] = {
        {"/dev/null", true, "Not a serial line: character device 1:3 of no terminal driver"},
        {"/dev/zero", true, "Not a serial line: character device 1:5 of no terminal driver"},
        {"/dev/tty", true,
         "Not a serial line: a terminal of the driver /dev/tty, type system:/dev/tty"},
        {"/dev/console", true,
         "Not a serial line: a terminal of the driver /dev/console, type system:console", false},
        {"/dev/ptmx", true, "Not a serial line: a terminal of the driver /dev/ptmx, type system"},
        {console, true, "Not a serial line: a terminal of the driver unknown, type console"},
        {loop, true, "Not a serial line: a block device"},
        {"/", true, "Is a directory"},
        {"/nonexistent/ttyUSB0", false, "No such file or directory"},
        {"", false, "No such file or directory"},
        {file + "/tty", false, "Not a directory"},
    };
    for (const SystemCase& c : cases) {
        SCOPED_TRACE(c.path);
        // Only a case marked as not everywhere may be skipped; any other path that should exist
        // but is missing fails the test.
        if (c.exists && !c.everywhere && !present(c.path)) {
            continue;
        }
        const PortVerdict verdict = SerialPortCheck::process().confirm(c.path);
        EXPECT_EQ(verdict.kind, Kind::kRefused);
        EXPECT_EQ(verdict.exists, c.exists);
        EXPECT_EQ(verdict.reason, c.reason);
    }
}

TEST(SerialPortCheck, WithoutTheDriverTableOpensOnlyCharacterDevicesUnderDev) {
    VANTREL_REQUIRE_ROOT("to make device nodes");
    const SimulatedBus bus(kLine);
    WatchedPorts ports(bus.port());
    const TempDir dir;
    // The table path names a file that was never created, so this check has to decide without
    // driver names.
    SerialPortCheck check(dir.path() + "/no-such-table");
    for (const PortCase& c : ports.cases()) {
        SCOPED_TRACE(c.name);
        const PortVerdict verdict = check.confirm(c.path);
        EXPECT_EQ(verdict.kind, c.serial ? Kind::kSerial : Kind::kRefused);
        // With the table these nodes are refused by their driver or device number. Without it
        // their place outside /dev/ is the reason, while the other cases keep the reason they had.
        const bool node =
            c.name == "null" || c.name == "zero" || c.name == "tty" || c.name == "console";
        EXPECT_EQ(verdict.reason,
                  node ? "Not a serial line: a character device outside /dev/" : c.reason);
    }
    EXPECT_EQ(check.inspect(ports.cases()[9].path).kind, Kind::kUnconfirmed)
        << "only an open tells a terminal without the table";
    EXPECT_EQ(ports.opened(), std::vector<std::string>{});
    for (const char* terminal : {"/dev/tty", "/dev/ptmx", "/dev/console", "/dev/tty0"}) {
        if (!present(terminal)) {
            continue;  // a container may lack the consoles; the first two are everywhere
        }
        // inspect() refuses these by itself, so no later open is needed to tell. /dev/null below
        // goes through confirm(), whose reason is that it is no terminal.
        EXPECT_EQ(check.inspect(terminal).reason, "Not a serial line: a system terminal or console")
            << terminal;
    }
    EXPECT_EQ(check.confirm("/dev/null").reason,
              "Not a serial line: a character device that is no terminal");
}

TEST(SerialPortCheck, ReadsTheTableAgainOnlyWhenADeviceIsNotInIt) {
    const SimulatedBus bus(kLine);
    const TempDir dir;
    const std::string table = dir.write("drivers", otherDriverLine());
    SerialPortCheck check(table);
    struct stat info {};
    ASSERT_EQ(::stat(bus.port().c_str(), &info), 0);
    // The minor number differs from one pty to the next, so the expected text is built from the
    // device itself.
    const std::string numbers =
        std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));

    // The pty's major 136 matches no line of the first table, so it is refused until the file
    // gains the pty driver.
    EXPECT_EQ(check.inspect(bus.port()).reason,
              "Not a serial line: character device " + numbers + " of no terminal driver");
    // The driver of a newly plugged adapter: found at its first use.
    dir.write("drivers", otherDriverLine() + ptyDriverLine());
    EXPECT_EQ(check.inspect(bus.port()).kind, Kind::kSerial);
    // Found in the table read before: the file is not read again.
    ASSERT_EQ(std::remove(table.c_str()), 0);
    EXPECT_EQ(check.inspect(bus.port()).kind, Kind::kSerial);
    // A table that cannot be read now does not replace the one read before.
    EXPECT_EQ(check.inspect("/dev/null").reason,
              "Not a serial line: character device 1:3 of no terminal driver");
}

// Gives an empty string when the path cannot be resolved, which would then fail the comparison
// with the verdict's path.
std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) == nullptr ? std::string() : resolved;
}

// A port asked for again is resolved again: a link that moves to another line, to something
// else or away is seen at the next request, never the path it resolved to before.
TEST(SerialPortCheck, SeesEveryChangeOfAPortAskedForAgain) {
    const SimulatedBus first(kLine);
    const SimulatedBus second(kLine);
    const TempDir dir;
    const std::string port = dir.path() + "/ttyUSB0";
    const std::string file = dir.write("file", "");
    SerialPortCheck check(dir.write("drivers", otherDriverLine() + ptyDriverLine()));
    struct Step {
        std::string target;  // where the link points; empty: no link
        std::string path;
        std::string reason;
    };
    // The first two steps are equal, to cover a repeated request with no change. After the link is
    // removed, the path expected is the link's own, as there is nothing to resolve, and the last
    // step brings the line back.
    const Step steps[] = {
        {first.port(), canonical(first.port()), ""},
        {first.port(), canonical(first.port()), ""},
        {second.port(), canonical(second.port()), ""},
        {"/dev/null", "/dev/null", "Not a serial line: character device 1:3 of no terminal driver"},
        {file, file, "Not a serial line: a regular file"},
        {"", port, "No such file or directory"},
        {first.port(), canonical(first.port()), ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("link to " + step.target);
        ::unlink(port.c_str());
        // The old link is removed first because symlink() fails on a name that is taken. At the
        // first step there is nothing to remove, and the failed unlink() does no harm.
        if (!step.target.empty()) {
            ASSERT_EQ(::symlink(step.target.c_str(), port.c_str()), 0);
        }
        // Asks through the link and then by the resolved path; both must give the same verdict. In
        // the step without a link the two are the same path.
        for (const std::string& asked : {port, step.path}) {
            const PortVerdict verdict = check.confirm(asked);
            EXPECT_EQ(verdict.path, step.path);
            EXPECT_EQ(verdict.serial(), step.reason.empty());
            EXPECT_EQ(verdict.reason, step.reason);
            EXPECT_EQ(verdict.exists, !step.target.empty());
        }
    }
}

// 50 requests at once, half of them on devices that make the table be read again.
TEST(SerialPortCheck, ServesManyThreadsAtOnce) {
    const SimulatedBus bus(kLine);
    const TempDir dir;
    SerialPortCheck check(dir.write("drivers", otherDriverLine() + ptyDriverLine()));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 50; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Even sums ask for the pty, odd ones for /dev/null. Thread 0 starts with the pty
                // and thread 1 with /dev/null, so of the 2000 requests 1000 go to each, and known
                // and unknown devices mix throughout.
                const bool serial = (t + i) % 2 == 0;
                const PortVerdict verdict = check.confirm(serial ? bus.port() : "/dev/null");
                // The comparison adds 1 for a wrong verdict and 0 for a right one; the atomic
                // counter keeps additions from several threads from being lost.
                wrong += verdict.serial() != serial;
            }
        });
    }
    // The threads hold references to locals of this test, so all must end before the count is read
    // and the locals go away.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vantrel
