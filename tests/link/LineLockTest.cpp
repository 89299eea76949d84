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

// The line, not the link, remembers which slave may still answer late: a later lock on it
// sees the slave until a drain covered its horizon or the answer would be over.
TEST(LineLock, CarriesTheSlavesThatMayStillAnswerLate) {
    const std::string line = "/nonexistent/line-for-late-answers";
    const auto now = Clock::now();
    {
        LineLock first(line);
        EXPECT_FALSE(first.dirty());
        EXPECT_FALSE(first.dirtyHorizon(4).has_value());
        first.markDirty(4, {now + 200ms, now + 200ms, now + 60s});
        // Sent while 4 might still answer: heard after 4's horizon at the latest.
        first.markDirty(5, {now + 400ms, now + 300ms, now + 60s});
        first.markDirty(6, {now - 2s, now - 2s, now - 1s});  // its answer would be over
    }
    LineLock second(line);
    EXPECT_EQ(second.dirtyHorizon(4), now + 200ms);
    EXPECT_EQ(second.dirtyHorizon(5), now + 400ms);
    EXPECT_FALSE(second.dirtyHorizon(6).has_value());
    EXPECT_FALSE(second.dirtyHorizon(7).has_value());
    // Counted from the requests as sent, so failed probes one after the other do not push the
    // line's horizon ever further.
    EXPECT_EQ(second.busyUntil(), now + 300ms);
    second.markDrained(now + 250ms);  // heard quiet past 4's horizon, not past 5's
    EXPECT_FALSE(second.dirtyHorizon(4).has_value());
    EXPECT_EQ(second.dirtyHorizon(5), now + 400ms);
    second.markDrained(now + 400ms);
    EXPECT_FALSE(second.dirty());
}

// What a slave owes outlives the link that saw the request fail, and no drain or time takes
// it away: only the slave's own answer in step does, and only for that slave.
TEST(LineLock, AnOwedAnswerStaysOwedUntilItsSlaveIsBackInStep) {
    test::TempDir dir;
    const std::string line = dir.write("ttyS6", "");
    const LineLock::Shape block{3, 4};
    {
        LineLock first(line);
        first.markOwed(4, block);
        first.markOwed(4, LineLock::Shape{6, 1});
        first.markOwed(5, block);
        first.markDrained(Clock::now() + 3600s);
    }
    LineLock second(line);
    EXPECT_TRUE(second.owes(4));
    EXPECT_TRUE(second.owes(4, block));
    EXPECT_FALSE(second.owes(4, LineLock::Shape{3, 1}));
    EXPECT_FALSE(second.owes(6));
    second.markInStep(4);
    EXPECT_FALSE(second.owes(4));
    EXPECT_TRUE(second.owes(5, block));
}

}  // namespace
}  // namespace vantrel
