// The remembered SunSpec chains: one per line and slave, the least recently used going first
// when full, forgotten after ten minutes unused, and safe under many workers at once.

#include "link/SunSpecChainCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// A clock the test moves by hand.
struct ManualClock {
    // The clock handed to the cache copies this pointer, so the cache and the test read one and
    // the same counter. It is also what lets advance() be const: the pointer stays fixed while the
    // number behind it moves.
    std::shared_ptr<std::atomic<std::chrono::steady_clock::duration::rep>> ticks =
        std::make_shared<std::atomic<std::chrono::steady_clock::duration::rep>>(0);

    SunSpecChainCache::Clock clock() const {
        // The closure owns a share of the counter, so it stays valid even if it outlives the
        // ManualClock it came from.
        return [ticks = ticks] {
            return std::chrono::steady_clock::time_point(
                std::chrono::steady_clock::duration(ticks->load()));
        };
    }
    void advance(std::chrono::steady_clock::duration by) const { *ticks += by.count(); }
};

// A chain told apart by its base.
SunSpecChain chainAt(uint16_t base) {
    // The one model sits two registers past the base, right after the marker: chainAt(40000) holds
    // model 1 at 40002 with L 66. The cast is needed because base + 2 is an int, which braces
    // would refuse to narrow.
    return SunSpecChain{base, {{1, static_cast<uint16_t>(base + 2), 66}}};
}

// Looks the chain up with find(), so asking is itself a use: it makes the entry the most recently
// used one and starts its idle time again. The order of checks in a test therefore matters. A miss
// gives nullopt, which keeps it apart from a chain whose base is 0.
std::optional<uint16_t> baseOf(SunSpecChainCache& cache, const std::string& line, int slave) {
    const auto chain = cache.find(line, slave);
    return chain ? std::optional<uint16_t>(chain->base) : std::nullopt;
}

TEST(SunSpecChainCache, KeepsOneChainPerLineAndSlave) {
    SunSpecChainCache cache;
    cache.remember("/dev/ttyUSB0", 3, chainAt(40000));
    cache.remember("/dev/ttyUSB1", 3, chainAt(0));
    cache.remember("/dev/ttyUSB0", 4, chainAt(50000));
    EXPECT_EQ(baseOf(cache, "/dev/ttyUSB0", 3), 40000);
    EXPECT_EQ(baseOf(cache, "/dev/ttyUSB1", 3), 0);
    EXPECT_EQ(baseOf(cache, "/dev/ttyUSB0", 4), 50000);
    // This line and this slave are both stored, but not together, so a key made of only one of
    // them would wrongly hit here.
    EXPECT_EQ(baseOf(cache, "/dev/ttyUSB1", 4), std::nullopt);
    EXPECT_EQ(baseOf(cache, "tcp://127.0.0.1:502", 3), std::nullopt);

    cache.remember("/dev/ttyUSB0", 3, chainAt(0));  // walked again: the new chain replaces it
    EXPECT_EQ(baseOf(cache, "/dev/ttyUSB0", 3), 0);
    cache.forget("/dev/ttyUSB0", 3);
    EXPECT_EQ(baseOf(cache, "/dev/ttyUSB0", 3), std::nullopt);
    cache.forget("/dev/ttyUSB0", 3);  // twice is harmless
    // Three keys were stored and one forgotten. Replacing a chain must not add an entry, and the
    // second forget must not take away another one.
    EXPECT_EQ(cache.size(), 2u);
}

TEST(SunSpecChainCache, WhenFullTheLeastRecentlyUsedGoes) {
    SunSpecChainCache cache(3);
    // From least to most recently used the order is 1, 2, 3 after these lines, then 2, 3, 1 after
    // the find, then 2, 1, 3 once 3 is remembered again. Remembering 4 therefore drops 2 and
    // leaves 1, 3, 4.
    cache.remember("line", 1, chainAt(1));
    cache.remember("line", 2, chainAt(2));
    cache.remember("line", 3, chainAt(3));
    EXPECT_TRUE(cache.find("line", 1));     // 2 is now the least recently used
    cache.remember("line", 3, chainAt(3));  // so is it after 3 is remembered again
    cache.remember("line", 4, chainAt(4));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(baseOf(cache, "line", 2), std::nullopt);
    EXPECT_EQ(baseOf(cache, "line", 1), 1);
    EXPECT_EQ(baseOf(cache, "line", 3), 3);
    EXPECT_EQ(baseOf(cache, "line", 4), 4);
}

TEST(SunSpecChainCache, DefaultBoundIs256Entries) {
    SunSpecChainCache cache;
    // Of 300 entries 256 fit, so the first 300 - 256 = 44 go, slaves 0 to 43. The checks below
    // take both sides of that edge: 43 is the last one dropped and 44 the oldest one kept.
    for (int slave = 0; slave < 300; ++slave) {
        cache.remember("line", slave, chainAt(static_cast<uint16_t>(slave)));
    }
    EXPECT_EQ(cache.size(), 256u);
    EXPECT_EQ(baseOf(cache, "line", 43), std::nullopt);
    EXPECT_EQ(baseOf(cache, "line", 44), 44);
    EXPECT_EQ(baseOf(cache, "line", 299), 299);
}

struct IdleCase {
    const char* name;
    std::vector<std::chrono::steady_clock::duration> usesAfter;  // a find after each step
    // Applies to the last step only; at the steps before it the chain must be found.
    bool foundAtLast;
};

void PrintTo(const IdleCase& c, std::ostream* os) {
    *os << c.name;
}

class ChainCacheIdle : public testing::TestWithParam<IdleCase> {};

TEST_P(ChainCacheIdle, ForgetsAChainUnusedForTenMinutes) {
    const ManualClock time;
    SunSpecChainCache cache(SunSpecChainCache::kDefaultCapacity,
                            SunSpecChainCache::kDefaultIdleLimit, time.clock());
    cache.remember("line", 1, chainAt(40000));
    // Idle time runs from the previous find, not from remember(): four steps of nine minutes make
    // 36 in total, yet the chain is still there. The limit itself counts as expired, so exactly
    // ten minutes is a miss.
    const auto& steps = GetParam().usesAfter;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        time.advance(steps[i]);
        const bool found = cache.find("line", 1).has_value();
        // The left side is true for all steps but the last, where foundAtLast decides. With a
        // single step it decides alone.
        EXPECT_EQ(found, i + 1 < steps.size() || GetParam().foundAtLast) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Uses, ChainCacheIdle,
    testing::Values(IdleCase{"just under ten minutes", {minutes(10) - seconds(1)}, true},
                    IdleCase{"ten minutes", {minutes(10)}, false},
                    IdleCase{"each use starts the ten minutes again",
                             {minutes(9), minutes(9), minutes(9), minutes(9)},
                             true},
                    IdleCase{
                        "a use, then ten minutes", {minutes(5), minutes(10) + seconds(1)}, false}));

// Idle chains go even when nobody asks for them again: the next use of the cache frees them.
TEST(SunSpecChainCache, IdleEntriesAreFreedByAnyLaterUse) {
    const ManualClock time;
    SunSpecChainCache cache(SunSpecChainCache::kDefaultCapacity,
                            SunSpecChainCache::kDefaultIdleLimit, time.clock());
    cache.remember("line", 1, chainAt(1));
    cache.remember("line", 2, chainAt(2));
    time.advance(minutes(6));
    cache.remember("line", 3, chainAt(3));
    time.advance(minutes(5));
    // By now 1 and 2 have been idle for 6 + 5 = 11 minutes and 3 for only 5. Storing an unrelated
    // key has to free the first two, which leaves 3 and the new entry. The size is checked before
    // any find, so no lookup of the old keys can be what freed them.
    cache.remember("other", 9, chainAt(9));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(baseOf(cache, "line", 3), 3);
}

// Many workers at once on a few devices; the sanitizer builds look for the races.
TEST(SunSpecChainCache, ServesManyWorkersAtOnce) {
    // Smaller than the 12 keys the workers use, so that entries are also dropped for lack of room
    // while others are being read.
    SunSpecChainCache cache(8);
    std::vector<std::thread> workers;
    std::atomic<int> wrong{0};
    for (int w = 0; w < 50; ++w) {
        workers.emplace_back([&cache, &wrong, w] {
            for (int i = 0; i < 400; ++i) {
                const int slave = (w + i) % 12;
                // The line follows from the slave, so 12 slaves make 12 keys, and workers with
                // different w keep meeting on the same ones.
                const std::string line = "line" + std::to_string(slave % 3);
                if (i % 7 == 0) {
                    cache.forget(line, slave);
                } else if (i % 2 == 0) {
                    // Whoever writes a key stores the same base, the slave number. A hit must
                    // therefore carry that number whatever the order of the threads, while a miss
                    // is fine, since the entry may have been forgotten or dropped.
                    cache.remember(line, slave, chainAt(static_cast<uint16_t>(slave)));
                } else if (const auto chain = cache.find(line, slave);
                           chain && chain->base != slave) {
                    ++wrong;
                }
            }
        });
    }
    // The joins come before the checks, so the count and the size are final when read. A
    // std::thread destroyed while still joinable would end the program.
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(cache.size(), 8u);
}

}  // namespace
}  // namespace vantrel
