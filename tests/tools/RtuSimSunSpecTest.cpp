// The simulator's SunSpec chains: the example line's three layouts walked over the line with
// the service's own walk, their points where the SunSpec model files put them, the immediate
// controls acting as an inverter, and the descriptions it refuses.

#include "link/ModbusContext.h"
#include "link/SunSpecChain.h"
#include "support/SimulatedBus.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {
namespace {

// Starts the simulator on YAML descriptions and examines it from the master's side of the line.
// For the example line, layouts() builds the expected chain and register words of three slaves;
// the parameterised test lets findSunSpecChain walk each slave through busReader and then reads
// the words back one by one. Another test writes the limit controls with a bare master and waits
// for the simulator to take the limit back. The last group hands over faulty descriptions, whose
// refusal comes out of the SimulatedBus constructor as a std::runtime_error.
const std::string kExampleLine =
    readText(VANTREL_SOURCE_DIR "/examples/simulator/sunspec-line.yaml");

// Reads over the simulated line, one master per read, as a probe does.
SunSpecReader busReader(const SimulatedBus& bus, int slave) {
    // The bus is captured by reference and the slave by value, so the reader must not outlive the
    // bus it was made from.
    return [&bus, slave](uint16_t address, int count) {
        SunSpecRead read;
        try {
            read.words = bus.readBack(slave, address, count);
            read.status = SunSpecRead::Status::Answered;
        } catch (const std::exception& e) {
            // A failed read is turned into a result without the Answered status, its reason in
            // error, so the walk can judge it instead of being cut off by an exception.
            read.error = e.what();
        }
        return read;
    };
}

// A register the test knows the address of from the model files, and what it must hold.
struct Word {
    const char* point;
    int address;
    // Expected from address onwards, one register per entry; the size of the list is also the
    // number of registers the test reads.
    std::vector<uint16_t> words;
};

struct Layout {
    const char* name;
    int slave;
    // Written as the base address, then for each model its number, the address of its ID register
    // and its length.
    SunSpecChain chain;
    std::vector<Word> words;
};

// GoogleTest finds this overload by the parameter's type and prints the name in place of the raw
// bytes of the struct.
void PrintTo(const Layout& l, std::ostream* os) {
    *os << l.name;
}

// The points that every layout holds alike, at their offsets from the ID registers of models
// 103 and 123.
std::vector<Word> measurementsAndControls(int model103, int model123) {
    // Offsets count from the ID register, so L is at +1 and the first point at +2. Scale factors
    // are signed powers of ten: W 1500 with 0xFFFF (-1) is 150.0 W, OutPFSet 1000 with 0xFFFD (-3)
    // is 1.000. In an unsigned point the same 0xFFFF means not implemented, in a signed one 0x8000
    // does. WH spans two registers, high word first: 0x0012D687 is 1234567.
    return {{"103 W", model103 + 14, {1500}},
            {"103 W_SF", model103 + 15, {0xFFFF}},
            {"103 WH", model103 + 24, {0x0012, 0xD687}},
            {"103 TmpTrns (not implemented)", model103 + 35, {0x8000}},
            {"103 St", model103 + 38, {4}},
            {"103 StVnd (not implemented)", model103 + 39, {0xFFFF}},
            {"103 EvtVnd4 (not implemented)", model103 + 50, {0xFFFF, 0xFFFF}},
            {"123 ID and L", model123, {123, 24}},
            {"123 WMaxLimPct", model123 + 5, {1000}},
            {"123 WMaxLimPct_WinTms (not implemented)", model123 + 6, {0xFFFF}},
            {"123 WMaxLimPct_RvrtTms", model123 + 7, {0}},
            {"123 WMaxLim_Ena", model123 + 9, {0}},
            {"123 OutPFSet", model123 + 10, {1000}},
            {"123 WMaxLimPct_SF", model123 + 23, {0xFFFF}},
            {"123 OutPFSet_SF", model123 + 24, {0xFFFD}}};
}

// A model starts two registers after its predecessor's length runs out, for ID and L are not
// counted in it: 40002 + 2 + 66 = 40070, then 40070 + 2 + 50 = 40122. The first model sits at base
// + 2, behind the marker that opens a chain.
std::vector<Layout> layouts() {
    Layout common66{"66-register common model",
                    1,
                    {40000, {{1, 40002, 66}, {103, 40070, 50}, {123, 40122, 24}}},
                    measurementsAndControls(40070, 40122)};
    common66.words.push_back({"1 Mn", 40004, {0x5661, 0x6E74, 0x7265, 0x6C00, 0}});
    common66.words.push_back({"1 SN", 40052, {0x5653, 0x3130, 0x4B2D}});
    // The last two registers of the 66: the points of the model reach from 40004 to 40069.
    common66.words.push_back({"1 DA and Pad", 40068, {1, 0x8000}});
    // The end of the chain is an ID of 0xFFFF with length 0, at 40122 + 2 + 24 = 40148.
    common66.words.push_back({"end", 40148, {0xFFFF, 0}});

    Layout common65{"65-register common model",
                    2,
                    {40000, {{1, 40002, 65}, {103, 40069, 50}, {123, 40121, 24}}},
                    measurementsAndControls(40069, 40121)};
    // With length 65 there is no Pad, so everything from model 103 on moves down by one. Reading
    // across the border shows that 103 and its length 50 follow DA without a gap.
    common65.words.push_back({"1 DA, then 103", 40068, {2, 103, 50}});

    Layout chain{
        "models before 103",
        3,
        {50000,
         {{1, 50002, 66}, {160, 50070, 48}, {103, 50120, 50}, {120, 50172, 26}, {123, 50200, 24}}},
        measurementsAndControls(50120, 50200)};
    chain.words.push_back({"160 N", 50078, {2}});
    // Model 160 has 8 registers of its own after ID and L, then 20 per module: 50070 + 10 + 20 =
    // 50100 for module 2, and 8 + 2 * 20 gives the length 48.
    chain.words.push_back({"160 module 2 ID and IDStr", 50100, {2, 0x4D50, 0x5054, 0x2032, 0}});
    chain.words.push_back({"160 module 2 DCWH", 50112, {0x0009, 0x6B43}});
    chain.words.push_back({"120 WRtg", 50175, {10000}});
    chain.words.push_back({"120 Pad", 50199, {0x8000}});
    return {common66, common65, chain};
}

class RtuSimSunSpecLayouts : public testing::TestWithParam<Layout> {};

TEST_P(RtuSimSunSpecLayouts, ServeTheChainWithEveryPointWhereTheModelFilesPutIt) {
    const Layout& layout = GetParam();
    const SimulatedBus bus(kExampleLine);
    // The walk is not told the layout's base, so for slave 3 it has to find out by itself that the
    // chain starts at 50000.
    const SunSpecWalk walk = findSunSpecChain(kSunSpecBases, busReader(bus, layout.slave));
    EXPECT_EQ(walk.end, SunSpecWalk::End::Complete) << walk.reason;
    EXPECT_EQ(walk.chain, layout.chain);
    for (const Word& word : layout.words) {
        EXPECT_EQ(bus.readBack(layout.slave, word.address, static_cast<int>(word.words.size())),
                  word.words)
            << word.point;
    }
}

INSTANTIATE_TEST_SUITE_P(ExampleLine, RtuSimSunSpecLayouts, testing::ValuesIn(layouts()));

// SunSpecModel 123 with "inverter: true" takes its limit as the "inverter" key does, at the
// addresses the chain gives its points (here with the 65-register common model).
TEST(RtuSimSunSpec, ImmediateControlsActOnTheLimitWhereTheChainPutsThem) {
    const SimulatedBus bus(kExampleLine);
    ModbusContext master = ModbusContext::rtu(bus.port(), 9600, 'N', 8, 1);
    modbus_set_slave(master.get(), 2);
    ASSERT_TRUE(master.connect());
    // The addresses are the ID register 40121 plus 7, 5 and 9. The enable is written last, so the
    // revert time and the limit are already in place when the limit takes effect.
    ASSERT_EQ(modbus_write_register(master.get(), 40128, 1), 1);    // WMaxLimPct_RvrtTms: 1 s
    ASSERT_EQ(modbus_write_register(master.get(), 40126, 600), 1);  // WMaxLimPct: 60.0 %
    ASSERT_EQ(modbus_write_register(master.get(), 40130, 1), 1);    // WMaxLim_Ena
    master.close();
    EXPECT_TRUE(bus.awaitLogLine("reverted slave=2 addr=40126 values=1000"));
    // Five registers from WMaxLimPct to WMaxLim_Ena: the limit is back at 1000 and the enable
    // cleared, while the revert time of 1 s stays as written.
    EXPECT_EQ(bus.readBack(2, 40126, 5), (std::vector<uint16_t>{1000, 0xFFFF, 1, 0xFFFF, 0}));
}

struct BadChain {
    const char* sunspec;  // the device's "sunspec" mapping, in flow style
    const char* message;  // part of what the simulator says on standard error
};

void PrintTo(const BadChain& c, std::ostream* os) {
    *os << c.message;
}

class RtuSimSunSpecBadChain : public testing::TestWithParam<BadChain> {};

TEST_P(RtuSimSunSpecBadChain, IsRefusedAtStart) {
    const std::string map =
        std::string("devices: [{slave: 2, sunspec: ") + GetParam().sunspec + "}]\n";
    try {
        const SimulatedBus bus(map);
        // FAIL returns from the test and does not throw, so it is not mistaken for the refusal
        // caught below.
        FAIL() << "the simulator started";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// Some cases sit just past a limit. Pad is at offset 67, but a length of 65 ends at 66; the Mn
// text has 33 characters; W is signed and ends at 32767; model 103 at base 65500 would need
// registers up to 65553; and a base of 65535 leaves no room for the two registers of the marker.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, RtuSimSunSpecBadChain,
    testing::Values(
        BadChain{"{base: 40000}", "sunspec needs a models list"},
        BadChain{"{models: [{length: 4}]}", "sunspec model 0 needs \"model\""},
        BadChain{"{models: [{model: 64001}]}", "model 64001 needs a length"},
        BadChain{"{models: [{model: 103, points: {Watts: 1}}]}",
                 "sunspec model 0 (103) has no point Watts"},
        BadChain{"{models: [{model: 1, length: 65, points: {Pad: [0]}}]}",
                 "point Pad lies beyond the model's length 65"},
        BadChain{"{models: [{model: 1, points: {Mn: 12345678901234567890123456789012X}}]}",
                 "point Mn holds at most 32 characters"},
        BadChain{"{models: [{model: 103, points: {W: 40000}}]}", "point W value 40000"},
        BadChain{"{models: [{model: 103, points: {L: 52}}]}", "ID and L come from the chain"},
        BadChain{"{models: [{model: 160, points: {N: 1, module.2.DCA: 5}}]}",
                 "point module.2.DCA lies beyond"},
        BadChain{"{models: [{model: 103, inverter: true}]}", "only model 123 acts as an inverter"},
        BadChain{"{models: [{model: 123, length: 4, inverter: true}]}",
                 "too short for its limit controls"},
        BadChain{"{base: 65500, models: [{model: 103}]}", "runs past register 65535"},
        BadChain{"{base: 65535, models: []}", "sunspec base out of range"}));

}  // namespace
}  // namespace vantrel::test
