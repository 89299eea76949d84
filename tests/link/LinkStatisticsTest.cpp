// The counts of lines and devices: what each outcome of an exchange on the simulated line adds,
// which exchanges and ports are not counted, and the bounds of the tables.

#include "link/LinkStatistics.h"
#include "link/RtuLink.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "support/SimulatedBus.h"

namespace vantrel {
namespace {

using test::SimulatedBus;

ConnectionParams lineParams(const std::string& port, int slave) {
    ConnectionParams params;
    params.identifier = "Meter";
    params.port = port;
    params.baud = "9600";
    params.parity = 'N';
    params.data = 8;
    params.stop = '1';
    params.slaveid = slave;
    return params;
}

// 100 ms for an answer, counted in `statistics`.
LinkOptions countedIn(LinkStatistics& statistics) {
    LinkOptions options;
    options.responseTimeout = LinkOptions::Timeout{0, 100000};
    options.statistics = &statistics;
    return options;
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

// What one exchange adds when the device treats register 100 as `rule` says: the counts
// after a read of 100, then a read of 200 that the device answers.
struct OutcomeCase {
    const char* name;
    const char* rule;  // for register 100 of slave 2
    int count;         // registers read at 100
    uint64_t exchanges;
    uint64_t timeouts;
    uint64_t badFrames;
    uint64_t exceptions;
    uint64_t foreignAnswers;
    uint64_t lateAnswersDrained;
    int error;  // the last error's errno, 0 for none
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

class ExchangeOutcomes : public testing::TestWithParam<OutcomeCase> {};

TEST_P(ExchangeOutcomes, AddTheirCountToTheLineAndTheDevice) {
    const OutcomeCase& c = GetParam();
    const SimulatedBus bus(std::string("devices:\n"
                                       "  - slave: 2\n"
                                       "    registers: {100: [1], 200: [2]}\n") +
                           c.rule);
    LinkStatistics statistics;
    {
        const auto link = RtuLink::open(lineParams(bus.port(), 2), countedIn(statistics));
        ASSERT_NE(link, nullptr);
        std::vector<uint16_t> words;
        link->readRegisters(100, c.count, words);
        ASSERT_TRUE(link->readRegisters(200, 1, words)) << link->lastError();
    }
    const LinkStatistics::Snapshot snapshot = statistics.snapshot();
    ASSERT_EQ(snapshot.lines.size(), 1u);
    ASSERT_EQ(snapshot.devices.size(), 1u);
    EXPECT_EQ(snapshot.lines[0].port, resolved(bus.port()));
    EXPECT_EQ(snapshot.devices[0].port, resolved(bus.port()));
    EXPECT_EQ(snapshot.devices[0].slave, 2);
    for (const ExchangeCounts& counts : {snapshot.lines[0].counts, snapshot.devices[0].counts}) {
        EXPECT_EQ(counts.exchanges, c.exchanges);
        EXPECT_EQ(counts.timeouts, c.timeouts);
        EXPECT_EQ(counts.badFrames, c.badFrames);
        EXPECT_EQ(counts.exceptions, c.exceptions);
        EXPECT_EQ(counts.foreignAnswers, c.foreignAnswers);
        EXPECT_EQ(counts.lateAnswersDrained, c.lateAnswersDrained);
        EXPECT_NE(counts.lastSuccessMs, 0);
        EXPECT_EQ(counts.lastError, c.error == 0 ? "" : modbus_strerror(c.error));
        EXPECT_EQ(counts.lastErrorMs != 0, c.error != 0);
        EXPECT_GE(counts.lastSuccessMs, counts.lastErrorMs);
    }
}

// The late answer comes 150 ms after the request, while the next read of the slave drains the
// line (from the end of the 100 ms timeout to a little more than one timeout later); a silent
// device leaves the same drain with nothing heard. A foreign answer is sent once more. After a
// failure that may still be answered, the slave's next request follows a read that puts it
// back in step, an exchange of its own. "Too many data" sends nothing and is no exchange.
INSTANTIATE_TEST_SUITE_P(
    Faults, ExchangeOutcomes,
    testing::Values(OutcomeCase{"Answered", "", 1, 2, 0, 0, 0, 0, 0, 0},
                    OutcomeCase{"Silent", "    fault: {mode: silent, registers: [100]}\n", 1, 3, 1,
                                0, 0, 0, 0, ETIMEDOUT},
                    OutcomeCase{"Late", "    delay: {ms: 150, registers: [100]}\n", 1, 3, 1, 0, 0,
                                0, 1, ETIMEDOUT},
                    OutcomeCase{"BadCrc", "    fault: {mode: badCrc, registers: [100]}\n", 1, 3, 0,
                                1, 0, 0, 0, EMBBADCRC},
                    OutcomeCase{"Exception", "    exception: {code: 2, registers: [100]}\n", 1, 2,
                                0, 0, 1, 0, 0, EMBXILADD},
                    OutcomeCase{"ForeignAnswer",
                                "    fault: {mode: wrongSlave, registers: [100]}\n", 1, 4, 0, 0, 0,
                                2, 0, EMBBADSLAVE},
                    OutcomeCase{"TooManyData", "", 126, 1, 0, 0, 0, 0, 0, 0}),
    [](const auto& item) { return std::string(item.param.name); });

// Only what went out on an opened line counts: a port that does not open leaves no line, and a
// link not counted (as a discovery probe's) leaves nothing.
TEST(LinkStatistics, CountsOnlyExchangesOfCountedLinksOnLinesThatOpened) {
    const SimulatedBus bus("devices:\n  - slave: 2\n    registers: {100: [1]}\n");
    LinkStatistics statistics;
    EXPECT_EQ(RtuLink::open(lineParams(bus.port() + ".gone", 2), countedIn(statistics)), nullptr);
    LinkOptions uncounted = countedIn(statistics);
    uncounted.statistics = nullptr;
    {
        const auto link = RtuLink::open(lineParams(bus.port(), 2), uncounted);
        ASSERT_NE(link, nullptr);
        std::vector<uint16_t> words;
        EXPECT_TRUE(link->readRegisters(100, 1, words));
    }
    EXPECT_TRUE(statistics.snapshot().lines.empty());
    EXPECT_TRUE(statistics.snapshot().devices.empty());
}

// A client may name any slave on any line: the tables stop growing at their bounds, and what
// they could not keep is counted.
TEST(LinkStatistics, KeepsNoMoreLinesAndDevicesThanItsBounds) {
    LinkStatistics statistics;
    std::size_t devices = 0;
    for (std::size_t line = 0; line < LinkStatistics::kMaxLines; ++line) {
        for (int slave = 0; slave < 20; ++slave, ++devices) {
            statistics.counting("/dev/ttyT" + std::to_string(line), slave).record(0, 0);
        }
    }
    statistics.counting("/dev/ttyT0", 5).record(-1, ETIMEDOUT);  // kept already
    statistics.counting("/dev/ttyOneTooMany", 1).record(0, 0);
    const LinkStatistics::Snapshot snapshot = statistics.snapshot();
    EXPECT_EQ(snapshot.lines.size(), LinkStatistics::kMaxLines);
    EXPECT_EQ(snapshot.devices.size(), LinkStatistics::kMaxDevices);
    EXPECT_EQ(snapshot.devicesNotKept, devices - LinkStatistics::kMaxDevices);
    EXPECT_EQ(snapshot.linksOnLinesNotKept, 1u);
    // Lines by port, devices by port and slave; a device not kept still counts on its line.
    EXPECT_EQ(snapshot.lines.front().port, "/dev/ttyT0");
    EXPECT_EQ(snapshot.lines.front().counts.exchanges, 21u);
    EXPECT_EQ(snapshot.lines.front().counts.timeouts, 1u);
    EXPECT_EQ(snapshot.devices[5].port, "/dev/ttyT0");
    EXPECT_EQ(snapshot.devices[5].slave, 5);
    EXPECT_EQ(snapshot.devices[5].counts.timeouts, 1u);
    const auto& last = snapshot.lines.back();
    EXPECT_EQ(last.counts.exchanges, 20u);
}

}  // namespace
}  // namespace vantrel
