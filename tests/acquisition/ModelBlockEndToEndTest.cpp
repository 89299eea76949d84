// getCurrentData of model blocks: one datapoint list reads every layout of a SunSpec inverter
// exactly, a known chain costs the reads it always did, a changed chain is walked again, and a
// model the device lacks fails its block with a console line.

#include "common/ConsoleText.h"
#include "support/ConsoleLines.h"
#include "support/SunSpecService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::test {
namespace {

// Each test gives the fixture a simulated bus and a started service, then compares both the JSON
// that comes back and the exact list of exchanges the bus served.
class ModelBlockRead : public SunSpecService {};

// What differs between the three devices on the bus: the address, which must also come back as
// "DA", and two texts of the common model. Everything else is expected to be equal, so it is
// written out once in the loop.
struct Layout {
    int slave;
    const char* version;
    const char* serial;
};

TEST_F(ModelBlockRead, OneListReadsEveryLayoutExactly) {
    SimulatedBus bus(sunSpecFileText(kSunSpecExampleLine));
    startService();
    const std::vector<Layout> layouts = {
        {1, "1.4.2", "VS10K-000101"},  // common model of 66 registers
        {2, "1.2.0", "VS10K-000102"},  // of 65
        {3, "2.0.1", "VS10K-000103"},  // at 50000, with 160 and 120 between the others
    };
    Json::Value firstMeasurements;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE("slave " + std::to_string(layout.slave));
        const Json::Value data = currentData(bus.port(), layout.slave);
        ASSERT_EQ(data.size(), 3U) << data.toStyledString();
        EXPECT_EQ(data[0]["Mn"], "Vantrel");
        EXPECT_EQ(data[0]["Md"], "VS-10K-3");
        EXPECT_EQ(data[0]["Vr"], layout.version);
        EXPECT_EQ(data[0]["SN"], layout.serial);
        EXPECT_DOUBLE_EQ(data[0]["DA"].asDouble(), layout.slave);
        const Json::Value& m = data[1];
        EXPECT_DOUBLE_EQ(m["A"].asDouble(), 15.2);
        EXPECT_DOUBLE_EQ(m["PhVphA"].asDouble(), 231.0);
        EXPECT_DOUBLE_EQ(m["W"].asDouble(), 150.0);
        EXPECT_DOUBLE_EQ(m["Hz"].asDouble(), 50.01);
        EXPECT_DOUBLE_EQ(m["WH"].asDouble(), 12345670.0);
        EXPECT_DOUBLE_EQ(m["St"].asDouble(), 4.0);
        EXPECT_TRUE(m["TmpOt"].isNull());  // not implemented
        EXPECT_DOUBLE_EQ(data[2]["WMaxLimPct"].asDouble(), 100.0);
        // The factor is reported as its own member and is also applied to the value above: with -1
        // as a power of ten, a raw 1000 reads as 100.0.
        EXPECT_DOUBLE_EQ(data[2]["WMaxLimPct_SF"].asDouble(), -1.0);
        EXPECT_DOUBLE_EQ(data[2]["WMaxLim_Ena"].asDouble(), 0.0);
        // The first layout's measurements become the reference, and the later ones are compared
        // with them as a whole object. That also catches a member the checks above don't name, or
        // one that is missing or extra in a single layout.
        if (firstMeasurements.isNull()) {
            firstMeasurements = data[1];
        }
        EXPECT_EQ(data[1], firstMeasurements);
    }
}

// The chains that discovery walked are the ones the reads use: after a find, a read of every
// block costs one exchange a block.
TEST_F(ModelBlockRead, DeviceFoundByItsChainIsReadWithoutAnotherWalk) {
    SimulatedBus bus(sunSpecFileText(kSunSpecExampleLine));
    startWithExampleDefinition(bus.port());
    Json::Value params;
    params["identifier"] = kSunSpecIdentifier;
    const Json::Value finds = rpcCall("discoverDevices", params)["result"];
    ASSERT_EQ(finds.size(), 3U) << finds.toStyledString();
    for (const Json::Value& find : finds) {
        SCOPED_TRACE(find["connectionParams"].asString());
        // Counted afresh for each device, so that the exchanges of discovery and of the devices
        // read earlier stay out of the sum.
        const std::size_t before = bus.served().size();
        Json::Value read;
        read["connectionParams"] = find["connectionParams"];
        read["block"] = -1;
        const Json::Value data = rpcCall("getCurrentData", read)["result"];
        ASSERT_EQ(data.size(), 3U) << data.toStyledString();
        EXPECT_EQ(data[0]["SN"], find["serialNumber"]);
        // Three blocks may add three exchanges. The size is compared for equality, so even one
        // header read of a repeated walk would fail here.
        EXPECT_EQ(bus.servedAtLeast(before + 3).size(), before + 3);
    }
}

// The walk reads the two registers at 40000, then the ID and L of each model. The next header lies
// 2 + L further: model 1 with L = 66 leads from 40002 to 40070. The header at 40148 ends the
// chain. Each block read then starts at the ID register, so one reply brings both the values and
// the proof that the model is still there.
TEST_F(ModelBlockRead, KnownChainCostsOneReadPerBlockFromTheModelsIdRegister) {
    SimulatedBus bus(sunSpecDevice(""));
    startService();
    ASSERT_EQ(currentData(bus.port(), 1).size(), 3U);
    const std::vector<std::string> walkAndRead = {
        "served slave=1 fc=03 addr=40000 count=2",  "served slave=1 fc=03 addr=40002 count=2",
        "served slave=1 fc=03 addr=40070 count=2",  "served slave=1 fc=03 addr=40122 count=2",
        "served slave=1 fc=03 addr=40148 count=2",  "served slave=1 fc=03 addr=40002 count=67",
        "served slave=1 fc=03 addr=40070 count=52", "served slave=1 fc=03 addr=40122 count=24",
    };
    EXPECT_EQ(bus.servedAtLeast(walkAndRead.size()), walkAndRead);

    ASSERT_EQ(currentData(bus.port(), 1).size(), 3U);
    std::vector<std::string> again = walkAndRead;
    // The second call may add only the last three entries, the block reads. They are copied from
    // the first list because a vector can't safely insert a range of its own elements.
    again.insert(again.end(), walkAndRead.end() - 3, walkAndRead.end());
    EXPECT_EQ(bus.servedAtLeast(again.size()), again);
}

// A Modbus read carries at most 125 registers. The block covers offsets 2 up to but not including
// 127, which is 125 registers, so starting at the ID would take 127. ID and L are therefore read
// on their own at 40002, and the values follow from 40004.
TEST_F(ModelBlockRead, BlockThatWouldPassOneRequestFromIdReadsIdAndLBesideIt) {
    std::string words = "7";
    for (int i = 1; i < 130; ++i) {
        // Word 124 is the block's last register: one register for "first" and 123 for the string
        // come before it. A 9 there shows that the full 125 registers were read and placed
        // correctly.
        words += ", " + std::to_string(i == 124 ? 9 : 0);
    }
    SimulatedBus bus(
        sunSpecDevice("        - {model: 64001, length: 130, words: [" + words + "]}\n"));
    writeDefinitions("own.yaml", deviceListYaml({{"OWN", "Vantrel", "own", "own"}}));
    writeDataPointList("own",
                       "DataPoints:\n"
                       "  - model: 64001\n"
                       "    start: 2\n"
                       "    end: 127\n"
                       "    fields:\n"
                       "      - {type: uint16, gain: 1, mapping: {names: [first]}}\n"
                       "      - {type: string, quantity: 123}\n"
                       "      - {type: uint16, gain: 1, mapping: {names: [last]}}\n");
    start();
    Json::Value params;
    params["connectionParams"] = simulatedConnection(bus.port(), "OWN", 1);
    params["block"] = -1;
    const Json::Value data = rpcCall("getCurrentData", params)["result"];
    EXPECT_EQ(data[0]["first"], 7.0);
    EXPECT_EQ(data[0]["last"], 9.0);
    const std::vector<std::string> lines = bus.servedAtLeast(6);
    ASSERT_GE(lines.size(), 6U);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"served slave=1 fc=03 addr=40002 count=2",
                                        "served slave=1 fc=03 addr=40004 count=125"}));
}

// The first read at a remembered address shows that ID and L no longer match, and its reply is
// dropped. One new walk then serves all three blocks, so the second and third are not tried at
// their old places.
TEST_F(ModelBlockRead, ChangedChainIsWalkedAgainOnceAndReadWhereTheModelsAreNow) {
    SimulatedBus bus(sunSpecDevice(""));
    startService();
    const Json::Value old = currentData(bus.port(), 1);
    ASSERT_EQ(old.size(), 3U);
    shiftSunSpecDevice(bus);
    // Five reads for the walk, three for the blocks and two writes make 10. Waiting for them here
    // keeps the writes out of the slice compared below.
    const std::size_t before = bus.servedAtLeast(10).size();  // the walk, 3 reads, 2 writes
    ASSERT_EQ(before, 10U);

    EXPECT_EQ(currentData(bus.port(), 1), old);
    // Model 1 now starts at 40004, two registers later, and so do the models after it. One failed
    // read, six for the longer walk and three for the blocks make 10 exchanges.
    const std::vector<std::string> expected = {
        "served slave=1 fc=03 addr=40002 count=67",  // where model 1 was: ID and L do not hold
        "served slave=1 fc=03 addr=40000 count=2",  "served slave=1 fc=03 addr=40002 count=2",
        "served slave=1 fc=03 addr=40004 count=2",  "served slave=1 fc=03 addr=40072 count=2",
        "served slave=1 fc=03 addr=40124 count=2",  "served slave=1 fc=03 addr=40150 count=2",
        "served slave=1 fc=03 addr=40004 count=67", "served slave=1 fc=03 addr=40072 count=52",
        "served slave=1 fc=03 addr=40124 count=24",
    };
    const std::vector<std::string> lines = bus.servedAtLeast(before + expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              expected);
}

TEST_F(ModelBlockRead, ModelTheDeviceLacksFailsItsBlockWithALine) {
    SimulatedBus bus(sunSpecDevice("", false));
    startService();
    const Json::Value data = currentData(bus.port(), 1);
    ASSERT_EQ(data.size(), 2U);
    EXPECT_EQ(data[0]["SN"], "S1");
    EXPECT_DOUBLE_EQ(data[1]["W"].asDouble(), 150.0);
    // Asked for alone, the missing block gives null, not an empty array; in the read of all blocks
    // above it is left out and the other two still arrive.
    EXPECT_TRUE(currentData(bus.port(), 1, 2).isNull());
    EXPECT_LINES_IN_ORDER(service().stderrLines(),
                          ({std::string(text::kSunSpecModelNotFound) + "model 123, slave 1, line " +
                            bus.port() + " (the chain at 40000 holds models 1, 103)"}));
}

TEST_F(ModelBlockRead, ModelThatAnUpdateBroughtIsFoundByAnotherWalk) {
    SimulatedBus bus(sunSpecDevice("", false));
    startService();
    ASSERT_EQ(currentData(bus.port(), 1).size(), 2U);  // remembers the chain 1, 103
    updateSunSpecDevice(bus, sunSpecDevice(""));
    // The remembered chain has no model 123, yet that must not settle the answer: the chain is
    // walked again before the block counts as missing. A single block comes back as an array of
    // one, hence index 0.
    const Json::Value limit = currentData(bus.port(), 1, 2);
    ASSERT_EQ(limit.size(), 1U) << service().stderrText();
    EXPECT_DOUBLE_EQ(limit[0]["WMaxLimPct"].asDouble(), 100.0);
}

}  // namespace
}  // namespace vantrel::test
