#include "link/LineLock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/TempDir.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(LineLock, NamesALineByItsResolvedPath) {
    test::TempDir dir;
    const std::string device = dir.write("ttyS9", "");
    const std::string alias = dir.path() + "/serial-by-id";
    ASSERT_EQ(::symlink(device.c_str(), alias.c_str()), 0);
    EXPECT_EQ(LineLock::canonicalLine(alias), LineLock::canonicalLine(device));
    EXPECT_EQ(LineLock::canonicalLine(dir.path() + "/./ttyS9"), LineLock::canonicalLine(device));
    // A path that does not resolve is its own name.
    EXPECT_EQ(LineLock::canonicalLine("/nonexistent/ttyX"), "/nonexistent/ttyX");
    EXPECT_EQ(LineLock::canonicalLine("relative-missing"), "relative-missing");
}

TEST(LineLock, TheSameThreadCannotTakeOneLineTwice) {
    test::TempDir dir;
    const std::string device = dir.write("ttyS1", "");
    const std::string alias = dir.path() + "/alias";
    ASSERT_EQ(::symlink(device.c_str(), alias.c_str()), 0);
    LineLock held(device);
    EXPECT_THROW(LineLock again(alias), std::logic_error);
    LineLock other(dir.write("ttyS2", ""));  // another line is free
}

TEST(LineLock, KeepsTheSilentIntervalAcrossLocks) {
    const std::string line = "/nonexistent/line-for-silence";
    Clock::time_point ended;
    {
        LineLock first(line);
        first.markExchangeEnd();
        ended = Clock::now();
    }
    LineLock second(line);
    second.awaitSilence(30ms);
    EXPECT_GE(Clock::now() - ended, 30ms);
}

}  // namespace
}  // namespace vantrel
