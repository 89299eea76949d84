// Late answers against the real service: a device that answers a chosen request after its
// requester gave up must never have that answer taken for the answer to a later request, be it
// the next block of the same read, a second client's read queued behind it, the next write, or
// the read of a slave that a scan just gave up on. Every answer of the same shape would be
// accepted by the library, so only draining the line keeps the values right.
#include "link/ConnectionParams.h"
#include "link/RtuLink.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/writer.h>
#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

// Two blocks of four registers each: a late answer to block 0 has the shape of block 1's.
const char* const kMeterList = R"(DataPoints:
  - start: 100
    end: 104
    fields:
      - {type: uint16, gain: 1, mapping: {names: [a]}}
      - {type: uint16, gain: 1, mapping: {names: [b]}}
      - {type: uint16, gain: 1, mapping: {names: [c]}}
      - {type: uint16, gain: 1, mapping: {names: [d]}}
  - start: 200
    end: 204
    fields:
      - {type: uint16, gain: 1, mapping: {names: [e]}}
      - {type: uint16, gain: 1, mapping: {names: [f]}}
      - {type: uint16, gain: 1, mapping: {names: [g]}}
      - {type: uint16, gain: 1, mapping: {names: [h]}}
)";

// Two registers at 100, as many as the scan's probe reads.
const char* const kShortList = R"(DataPoints:
  - start: 100
    end: 102
    fields:
      - {type: uint16, gain: 1, mapping: {names: [a]}}
      - {type: uint16, gain: 1, mapping: {names: [b]}}
)";

const char* const kInverterList = R"(DataPoints:
  - start: 10
    end: 11
    fields:
      - {type: uint16, address: 10, unit: percent, gain: 0.1, mapping: {write: exportLimit}}
)";

const char* const kBlock0 = R"({"a": 1.0, "b": 2.0, "c": 3.0, "d": 4.0})";
const char* const kBlock1 = R"({"e": 5.0, "f": 6.0, "g": 7.0, "h": 8.0})";

// A device at `slave` with the identification text "VM" at 0, the export limit at 10 and the
// two blocks; `rules` adds rules.
std::string device(int slave, const std::string& rules = "") {
    return "  - slave: " + std::to_string(slave) +
           "\n"
           "    registers:\n"
           "      0: \"VM\"\n"
           "      10: [0]\n"
           "      100: [1, 2, 3, 4]\n"
           "      200: [5, 6, 7, 8]\n" +
           rules;
}

std::string connection(const std::string& port, const std::string& identifier, int slave) {
    return simulatedConnection(port, identifier, slave);
}

Json::Value array(const std::vector<Json::Value>& elements) {
    Json::Value all(Json::arrayValue);
    for (const auto& element : elements) {
        all.append(element);
    }
    return all;
}

class LateAnswer : public ServiceFixture {
  protected:
    // A meter scanned on `port` at the addresses `slaveRange`, a short meter, an inverter.
    void startService(const std::string& port, const std::string& slaveRange) {
        writeDefinitions("late.yaml",
                         "DeviceList:\n"
                         "  - {identifier: VM-3PH, manufacturer: Vantrel, model: Meter,\n"
                         "     dataPointList: meter, supportedInterfaces: [\"" +
                             port + "\"], baudRates: [9600], slaveIdRange: [" + slaveRange +
                             "],\n"
                             "     parity: N, dataBits: 8, stopBits: 1, matchingReg: 0,\n"
                             "     matchingLength: 2, matchingValue: VM}\n"
                             "  - {identifier: VM-1PH, manufacturer: Vantrel, model: Short,\n"
                             "     dataPointList: short}\n"
                             "  - {identifier: INV-1, manufacturer: Vantrel, model: VX,\n"
                             "     dataPointList: inverter}\n");
        writeDataPointList("meter", kMeterList);
        writeDataPointList("short", kShortList);
        writeDataPointList("inverter", kInverterList);
        start();
    }

    static Json::Value currentData(const std::string& port, int block, int slave = 2,
                                   const std::string& identifier = "VM-3PH") {
        Json::Value params;
        params["connectionParams"] = connection(port, identifier, slave);
        params["block"] = block;
        return rpcCall("getCurrentData", params)["result"];
    }

    static Json::Value exportLimit(const std::string& port, int percent) {
        Json::Value params;
        params["connectionParams"] = connection(port, "INV-1", 2);
        params["value"] = percent;
        params["nominalPower"] = 0;
        return rpcCall("setExportLimit", params)["result"];
    }
};

struct LateRead {
    int delayMs;
    bool secondClient;
};

void PrintTo(const LateRead& c, std::ostream* os) {
    *os << c.delayMs << " ms" << (c.secondClient ? ", second client" : "");
}

class LateBlockAnswer : public LateAnswer, public testing::WithParamInterface<LateRead> {};

// Block 0's answer comes after the read's 0.5 s timeout, while the service would already be
// waiting for block 1 (or, once the first request is done, for the second client's block 1).
TEST_P(LateBlockAnswer, IsNeverTakenForBlockOne) {
    const LateRead& c = GetParam();
    const SimulatedBus bus("devices:\n" + device(2, "    delay: {ms: " + std::to_string(c.delayMs) +
                                                        ", registers: [100], requests: [1]}\n"));
    startService(bus.port(), "2, 2");
    if (!c.secondClient) {
        EXPECT_EQ(currentData(bus.port(), -1), array({parseJson(kBlock1)}));
        return;
    }
    Json::Value first;
    std::thread firstClient([&] { first = currentData(bus.port(), 0); });
    std::this_thread::sleep_for(150ms);  // the first request holds the line by now
    const Json::Value second = currentData(bus.port(), 1);
    firstClient.join();
    EXPECT_TRUE(first.isNull()) << first;
    EXPECT_EQ(second, array({parseJson(kBlock1)}));
    EXPECT_EQ(currentData(bus.port(), -1), array({parseJson(kBlock0), parseJson(kBlock1)}));
}

INSTANTIATE_TEST_SUITE_P(Delays, LateBlockAnswer,
                         testing::Values(LateRead{600, false}, LateRead{700, false},
                                         LateRead{900, false}, LateRead{990, false},
                                         LateRead{600, true}, LateRead{700, true},
                                         LateRead{900, true}, LateRead{990, true}),
                         [](const auto& item) {
                             return std::to_string(item.param.delayMs) + "ms" +
                                    (item.param.secondClient ? "_SecondClient" : "");
                         });

// Waits, with a deadline, until the simulator has logged `line`.
bool awaitLogged(const SimulatedBus& bus, const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        const std::vector<std::string> lines = bus.served();
        if (std::find(lines.begin(), lines.end(), line) != lines.end()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// The log from the first line that equals `from`.
std::vector<std::string> loggedFrom(const SimulatedBus& bus, const std::string& from) {
    const std::vector<std::string> lines = bus.served();
    return {std::find(lines.begin(), lines.end(), from), lines.end()};
}

struct LateCase {
    int delayMs;
    const char* release;  // the simulator's: when the late answer goes out
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.delayMs << " ms, " << c.release;
}

class LateAnswerPastTheDrain : public LateAnswer, public testing::WithParamInterface<LateCase> {};

constexpr const char* kLateRead = "served slave=2 fc=03 addr=100 count=4";
constexpr const char* kBlockOneRead = "served slave=2 fc=03 addr=200 count=4";

// Block 0's answer comes 1, 2 or 3 s late, long after the read gave up and drained the line,
// and would pass for block 1's (as long, of the same function). The slave owes it, so before
// block 1 is read it is asked for one register, an answer that nothing owed looks like. Sent
// once its delay is over, the late answer waits on the line until that request discards it.
// Held for the next request, it comes instead of the one register, and a second request of
// two registers brings the slave back in step. Either way block 1's read gets its own values.
TEST_P(LateAnswerPastTheDrain, IsNeverTakenForAnotherBlock) {
    const LateCase& c = GetParam();
    const bool held = std::string(c.release) != "time";
    const SimulatedBus bus(
        "devices:\n" +
        device(2, "    delay: {ms: " + std::to_string(c.delayMs) +
                      ", registers: [100], requests: [1], release: " + c.release + "}\n"));
    startService(bus.port(), "2, 2");
    EXPECT_TRUE(currentData(bus.port(), 0).isNull());
    const std::string sent = held ? "held slave=2 fc=03 addr=100 count=4" : kLateRead;
    ASSERT_TRUE(awaitLogged(bus, sent)) << sent;
    EXPECT_EQ(currentData(bus.port(), 1), array({parseJson(kBlock1)}));
    std::vector<std::string> reads{kLateRead, "served slave=2 fc=03 addr=200 count=1"};
    if (held) {
        reads.push_back("served slave=2 fc=03 addr=200 count=2");
    }
    reads.push_back(kBlockOneRead);
    EXPECT_EQ(loggedFrom(bus, kLateRead), reads);
    EXPECT_EQ(currentData(bus.port(), -1), array({parseJson(kBlock0), parseJson(kBlock1)}));
}

INSTANTIATE_TEST_SUITE_P(Delays, LateAnswerPastTheDrain,
                         testing::Values(LateCase{1000, "time"}, LateCase{2000, "time"},
                                         LateCase{3000, "time"}, LateCase{1000, "beforeNext"},
                                         LateCase{2000, "beforeNext"},
                                         LateCase{3000, "beforeNext"}),
                         [](const auto& item) {
                             return std::to_string(item.param.delayMs) + "ms_" + item.param.release;
                         });

// A read of all blocks while block 0's answer is 1 to 3 s late: whatever the read of block 1
// meets on the line, it holds block 1's values or nothing, never block 0's.
TEST_P(LateAnswerPastTheDrain, LeavesTheNextBlockOfTheSameReadItsOwnValues) {
    const LateCase& c = GetParam();
    const SimulatedBus bus(
        "devices:\n" +
        device(2, "    delay: {ms: " + std::to_string(c.delayMs) +
                      ", registers: [100], requests: [1], release: " + c.release + "}\n"));
    startService(bus.port(), "2, 2");
    const Json::Value all = currentData(bus.port(), -1);
    EXPECT_TRUE(all.isNull() || all == array({parseJson(kBlock1)})) << all;
    ASSERT_TRUE(awaitLogged(bus, kLateRead));
    const Json::Value next = currentData(bus.port(), 1);
    EXPECT_TRUE(next.isNull() || next == array({parseJson(kBlock1)})) << next;
    EXPECT_EQ(currentData(bus.port(), -1), array({parseJson(kBlock0), parseJson(kBlock1)}));
}

Json::Value outcome(const std::string& state, const std::string& reason) {
    Json::Value result;
    result["state"] = state;
    result["reason"] = reason;
    return result;
}

class LateWriteEcho : public LateAnswer, public testing::WithParamInterface<bool> {};

// The first write (11 %) is echoed after the 2 s write timeout; an echo of a write to the same
// register has the shape of every other one. The second write (22 %) is then answered, or not
// at all: it must fail then, not take the late echo for its confirmation.
TEST_P(LateWriteEcho, IsNeverTakenForTheNextWritesConfirmation) {
    const bool secondAnswered = GetParam();
    std::string rules = "    delay: {ms: 2500, registers: [10], requests: [1]}\n";
    if (!secondAnswered) {
        // The third request: the second asks the slave back in step after the late echo.
        rules += "    fault: {mode: silent, registers: [10], requests: [3]}\n";
    }
    const SimulatedBus bus("devices:\n" + device(2, rules));
    startService(bus.port(), "2, 2");
    EXPECT_EQ(exportLimit(bus.port(), 11), outcome("failed", modbus_strerror(ETIMEDOUT)));
    EXPECT_EQ(exportLimit(bus.port(), 22), secondAnswered
                                               ? outcome("successful", "none")
                                               : outcome("failed", modbus_strerror(ETIMEDOUT)));
    EXPECT_EQ(bus.readBack(2, 10, 1), std::vector<uint16_t>{220});
}

INSTANTIATE_TEST_SUITE_P(SecondWrite, LateWriteEcho, testing::Bool(),
                         [](const auto& item) { return item.param ? "Answered" : "Unanswered"; });

// The first write's echo comes after the write timeout; the second write waits for it: the
// slave is asked for one register first, gets the echo instead (another form), then two
// registers, and only then the second write goes out and is confirmed by its own echo.
TEST_F(LateAnswer, AWriteAfterALateEchoWaitsUntilTheSlaveIsBackInStep) {
    const SimulatedBus bus("devices:\n" +
                           device(2,
                                  "    delay: {ms: 2500, registers: [10], requests: [1], "
                                  "release: beforeNext}\n"));
    startService(bus.port(), "2, 2");
    EXPECT_EQ(exportLimit(bus.port(), 11), outcome("failed", modbus_strerror(ETIMEDOUT)));
    const std::string held = "held slave=2 fc=06 addr=10 value=110";
    ASSERT_TRUE(awaitLogged(bus, held)) << held;
    EXPECT_EQ(exportLimit(bus.port(), 22), outcome("successful", "none"));
    EXPECT_EQ(
        loggedFrom(bus, held),
        (std::vector<std::string>{
            held, "served slave=2 fc=06 addr=10 value=110", "served slave=2 fc=03 addr=10 count=1",
            "served slave=2 fc=03 addr=10 count=2", "served slave=2 fc=06 addr=10 value=220"}));
    EXPECT_EQ(bus.readBack(2, 10, 1), std::vector<uint16_t>{220});
}

// An echo followed at once by more bytes may be a late echo of an earlier write: the write is
// reported failed and not sent again (the device did carry it out).
TEST_F(LateAnswer, AWriteWhoseEchoWasNotAloneFails) {
    const SimulatedBus bus("devices:\n" +
                           device(2, "    fault: {mode: twice, registers: [10], requests: [1]}\n"));
    startService(bus.port(), "2, 2");
    EXPECT_EQ(exportLimit(bus.port(), 22), outcome("failed", kAnswerNotAlone));
    EXPECT_EQ(bus.served(),
              std::vector<std::string>{"fault slave=2 fc=06 addr=10 value=220 mode=twice"});
    EXPECT_EQ(bus.readBack(2, 10, 1), std::vector<uint16_t>{220});
}

// The probe of 4 gives up after 100 ms; 4's answer comes at 150 ms, while the probe of 5 waits.
// It carries address 4, so the probe of 5 sees a foreign answer, drains the line and asks again.
TEST_F(LateAnswer, SlowDeviceDoesNotHideTheNextAddresses) {
    const SimulatedBus bus("devices:\n" + device(4, "    delayMs: 150\n") + device(5) + device(6));
    startService(bus.port(), "4, 6");
    Json::Value params;
    params["identifier"] = "VM-3PH";
    const Json::Value found = rpcCall("discoverDevices", params)["result"];
    ASSERT_TRUE(found.isArray()) << found;
    std::vector<int> slaves;
    for (const Json::Value& element : found) {
        slaves.push_back(element["slaveId"].asInt());
    }
    EXPECT_EQ(slaves, (std::vector<int>{5, 6}));
}

// A read of the slave a probe has just given up on: the probe's answer (two registers, as many
// as the read asks for) is on its way, and must not pass for the read's.
TEST_F(LateAnswer, ReadAfterAProbeTimedOutGetsItsOwnAnswer) {
    const SimulatedBus bus("devices:\n" + device(4, "    delay: {ms: 150, registers: [0]}\n"));
    startService(bus.port(), "4, 4");
    Json::Value params;
    params["identifier"] = "VM-3PH";
    EXPECT_TRUE(rpcCall("discoverDevices", params)["result"].isNull());
    EXPECT_EQ(currentData(bus.port(), 0, 4, "VM-1PH"),
              array({parseJson(R"({"a": 1.0, "b": 2.0})")}));
}

}  // namespace
}  // namespace vantrel::test
