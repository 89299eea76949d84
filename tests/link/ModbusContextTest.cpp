/*
 * Compares counts of the process's open descriptors around connect, move, close and destruction of
 * a ModbusContext, to show that a line it connected is given back. A pseudo-terminal stands in for
 * the serial port, so connecting needs no hardware.
 */
#include "link/ModbusContext.h"

#include "common/FileDescriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

namespace vantrel {
namespace {

// The iterator's own descriptor is counted too, so a result means something only when compared
// with another result of this function.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A pseudo-terminal whose slave side a context can connect to.
struct Pty {
    Pty() : master(::posix_openpt(O_RDWR | O_NOCTTY)) {
        // The slave can be opened only after both calls succeed; on a failure its path stays
        // empty, which the test asserts against.
        if (master.valid() && ::grantpt(master.get()) == 0 && ::unlockpt(master.get()) == 0) {
            slave = ::ptsname(master.get());
        }
    }
    FileDescriptor master;
    std::string slave;
};

TEST(ModbusContext, ClosesTheLineItConnectedWhenItGoesAwayAfterAMove) {
    const Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    const std::size_t before = openDescriptors();
    {
        ModbusContext first = ModbusContext::rtu(pty.slave, 9600, 'N', 8, 1);
        ASSERT_TRUE(first);
        ASSERT_TRUE(first.connect());
        EXPECT_EQ(openDescriptors(), before + 1);
        ModbusContext second = std::move(first);
        EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the point of the test
        EXPECT_TRUE(second);
        EXPECT_EQ(openDescriptors(), before + 1);
        second.close();
        EXPECT_EQ(openDescriptors(), before);
        // Connecting again leaves a line open at the end of the block, so the last count checks
        // the destructor and not close().
        EXPECT_TRUE(second.connect());  // the context outlives a close
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(ModbusContext, RefusedSettingsAndFailedConnectsHoldNothing) {
    EXPECT_FALSE(ModbusContext::rtu("/dev/null", 9600, 'X', 8, 1));
    ModbusContext none;
    EXPECT_FALSE(none.connect());
    const std::size_t before = openDescriptors();
    {
        // A missing port still gives a valid context, since the path is first tried in connect();
        // a refused parity already fails in rtu().
        ModbusContext missing = ModbusContext::rtu("/nonexistent/tty", 9600, 'N', 8, 1);
        ASSERT_TRUE(missing);
        EXPECT_FALSE(missing.connect());
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace vantrel
