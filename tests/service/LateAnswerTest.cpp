// Late answers against the real service: a device that answers a chosen request after its
// requester gave up must never have that answer taken for the answer to a later request, be it
// the next block of the same read, a second client's read queued behind it, the next write, or
// the read of a slave that a scan just gave up on. Every answer of the same shape would be
// accepted by the library, so only draining the line keeps the values right.
#include "link/ConnectionParams.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/writer.h>
#include <modbus.h>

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
        rules += "    fault: {mode: silent, registers: [10], requests: [2]}\n";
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
