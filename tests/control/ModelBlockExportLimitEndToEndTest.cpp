// setExportLimit on model blocks: the limit, its revert time and its enable switch go into the
// registers of model 123 wherever the device has it, confirmed in the read of the scale factor;
// a device without the model, or whose chain is not what was remembered, is never written.

#include "common/ConsoleText.h"
#include "support/ConsoleLines.h"
#include "support/SunSpecService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::test {
namespace {

class ModelBlockLimit : public SunSpecService {};

std::string at(const char* what, int address, const std::string& rest) {
    return std::string("served slave=") + what + " addr=" + std::to_string(address) + " " + rest;
}

// What a limit of 60 % costs on the bus once the chain is known: the read from model 123's ID
// register to its WMaxLimPct_SF, the revert time (default 600 s), the limit (600: tenths of a
// percent by the factor -1), the enable switch, and the read-back of the limit.
std::vector<std::string> limitOf60(int slave, int model123) {
    const std::string s = std::to_string(slave);
    return {
        at((s + " fc=03").c_str(), model123, "count=24"),
        at((s + " fc=06").c_str(), model123 + 7, "value=600"),
        at((s + " fc=06").c_str(), model123 + 5, "value=600"),
        at((s + " fc=06").c_str(), model123 + 9, "value=1"),
        at((s + " fc=03").c_str(), model123 + 5, "count=1"),
    };
}

std::vector<std::string> tail(const std::vector<std::string>& lines, std::size_t count) {
    return lines.size() < count ? lines
                                : std::vector<std::string>(lines.end() - count, lines.end());
}

TEST_F(ModelBlockLimit, WritesModel123OfEveryLayoutAtItsOwnRegisters) {
    SimulatedBus bus(sunSpecFileText(kSunSpecExampleLine));
    startService();
    const std::vector<std::pair<int, int>> model123 = {{1, 40122}, {2, 40121}, {3, 50200}};
    std::size_t logged = 0;
    for (const auto& [slave, address] : model123) {
        SCOPED_TRACE("slave " + std::to_string(slave));
        ASSERT_EQ(currentData(bus.port(), slave).size(), 3U);  // walks the chain
        logged = bus.servedAtLeast(logged + 1).size();
        const Json::Value answer = exportLimit(bus.port(), slave, 60);
        EXPECT_EQ(answer["state"], "successful") << answer.toStyledString();
        const std::vector<std::string> expected = limitOf60(slave, address);
        const std::vector<std::string> lines = bus.servedAtLeast(logged + expected.size());
        EXPECT_EQ(tail(lines, expected.size()), expected);
        logged = lines.size();
        EXPECT_DOUBLE_EQ(currentData(bus.port(), slave, 2)[0]["WMaxLimPct"].asDouble(), 60.0);
        logged = bus.servedAtLeast(logged + 1).size();
    }
}

TEST_F(ModelBlockLimit, DeviceWithoutModel123FailsWithAReasonAndIsNotWritten) {
    SimulatedBus bus(sunSpecDevice("", false));
    startService();
    const Json::Value answer = exportLimit(bus.port(), 1, 60);
    EXPECT_EQ(answer["state"], "failed");
    EXPECT_EQ(answer["reason"], "slave 1 on " + bus.port() +
                                    ": SunSpec model 123 not found (the chain at 40000 holds "
                                    "models 1, 103), so nothing was written");
    EXPECT_TRUE(writes(bus.servedAtLeast(4)).empty());
    EXPECT_LINES_IN_ORDER(service().stderrLines(),
                          {std::string(text::kSunSpecModelNotFound) + "model 123, slave 1, line " +
                           bus.port() + " (the chain at 40000 holds models 1, 103)"});
}

TEST_F(ModelBlockLimit, ChainThatChangedIsNeverWrittenAtTheOldRegisters) {
    SimulatedBus bus(sunSpecDevice(""));
    startService();
    ASSERT_EQ(exportLimit(bus.port(), 1, 60)["state"], "successful");  // walks and remembers
    shiftSunSpecDevice(bus);
    const std::size_t before = bus.servedAtLeast(12).size();  // the walk, 5 for the limit, 2 writes
    ASSERT_EQ(before, 12U);
    const auto since = [&](std::size_t count) {
        const std::vector<std::string> lines = bus.servedAtLeast(before + count);
        return std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end());
    };

    const Json::Value refused = exportLimit(bus.port(), 1, 50);
    EXPECT_EQ(refused["state"], "failed");
    EXPECT_EQ(refused["reason"],
              "slave 1 on " + bus.port() +
                  ": SunSpec model 123 is not where its chain says: register 40122 holds ID "
                  "65535 and L 65535, not model 123's ID and L 24; nothing was written");
    EXPECT_EQ(since(1), (std::vector<std::string>{"served slave=1 fc=03 addr=40122 count=24"}));

    // The next request walks the chain again and writes where model 123 is now, and nowhere
    // else.
    EXPECT_EQ(exportLimit(bus.port(), 1, 60)["state"], "successful");
    const std::vector<std::string> expected = limitOf60(1, 40124);
    const std::vector<std::string> lines = since(1 + 6 + expected.size());
    EXPECT_EQ(tail(lines, expected.size()), expected);
    EXPECT_EQ(writes(lines), writes(expected));
}

}  // namespace
}  // namespace vantrel::test
