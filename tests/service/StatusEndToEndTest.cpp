// getStatus against the real service: what each fault of a simulated device adds to the counts
// of its line and of the device, and what the answer holds besides (version, uptime, running
// scans), with nothing counted for ports that never opened or for discovery probes.
#include "link/ConnectionParams.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/writer.h>
#include <modbus.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>

namespace vantrel::test {
namespace {

// Two blocks: 100..101 takes the fault, 200..201 answers.
const char* const kMeterList = R"(DataPoints:
  - start: 100
    end: 102
    fields:
      - {type: uint16, gain: 1, mapping: {names: [a]}}
      - {type: uint16, gain: 1, mapping: {names: [b]}}
  - start: 200
    end: 202
    fields:
      - {type: uint16, gain: 1, mapping: {names: [c]}}
      - {type: uint16, gain: 1, mapping: {names: [d]}}
)";

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

Json::Value status() {
    const Json::Value answer = rpcCall("getStatus", Json::Value());  // no "params" at all
    EXPECT_TRUE(answer["result"].isObject()) << answer;
    return answer["result"];
}

class ServiceStatus : public ServiceFixture {
  protected:
    // A meter on `port`, scanned there at slaves 1 to 200.
    void startMeterService(const std::string& port) {
        writeDefinitions("meter.yaml",
                         "DeviceList:\n"
                         "  - {identifier: VM-3PH, manufacturer: Vantrel, model: Meter,\n"
                         "     dataPointList: meter, supportedInterfaces: [\"" +
                             port +
                             "\"], baudRates: [9600],\n"
                             "     slaveIdRange: [1, 200], parity: N, dataBits: 8, stopBits: 1,\n"
                             "     matchingReg: 0, matchingLength: 2, matchingValue: VM}\n");
        writeDataPointList("meter", kMeterList);
        start();
    }

    static Json::Value readAll(const std::string& port) {
        Json::Value params;
        params["connectionParams"] = simulatedConnection(port, "VM-3PH", 2);
        params["block"] = -1;
        return rpcCall("getCurrentData", params)["result"];
    }
};

struct FaultCase {
    const char* name;
    const char* rule;  // for register 100 of slave 2
    uint64_t exchanges;
    uint64_t timeouts;
    uint64_t badFrames;
    uint64_t exceptions;
    uint64_t foreignAnswers;
    uint64_t lateAnswersDrained;
    int error;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusAfterFault : public ServiceStatus, public testing::WithParamInterface<FaultCase> {};

// A read of both blocks: block 0 meets the fault, block 1 is answered.
TEST_P(StatusAfterFault, CountsItOnTheLineAndTheDevice) {
    const FaultCase& c = GetParam();
    const SimulatedBus bus(std::string("devices:\n"
                                       "  - slave: 2\n"
                                       "    registers: {100: [1, 2], 200: [3, 4]}\n") +
                           c.rule);
    startMeterService(bus.port());
    EXPECT_EQ(readAll(bus.port()), parseJson(R"([{"c": 3.0, "d": 4.0}])"));

    const Json::Value result = status();
    ASSERT_EQ(result["lines"].size(), 1u) << result;
    ASSERT_EQ(result["devices"].size(), 1u) << result;
    const Json::Value& line = result["lines"][0];
    const Json::Value& device = result["devices"][0];
    EXPECT_EQ(line["port"], resolved(bus.port()));
    EXPECT_EQ(device["port"], resolved(bus.port()));
    EXPECT_EQ(device["slave"], 2);
    for (const Json::Value& counts : {line, device}) {
        EXPECT_EQ(counts["exchanges"].asUInt64(), c.exchanges) << counts;
        EXPECT_EQ(counts["timeouts"].asUInt64(), c.timeouts) << counts;
        EXPECT_EQ(counts["badFrames"].asUInt64(), c.badFrames) << counts;
        EXPECT_EQ(counts["exceptions"].asUInt64(), c.exceptions) << counts;
        EXPECT_EQ(counts["foreignAnswers"].asUInt64(), c.foreignAnswers) << counts;
        EXPECT_EQ(counts["lateAnswersDrained"].asUInt64(), c.lateAnswersDrained) << counts;
        EXPECT_EQ(counts["lastError"]["reason"], modbus_strerror(c.error)) << counts;
        // Block 1 was answered after block 0 failed; times are UTC with milliseconds.
        EXPECT_GE(counts["lastSuccess"].asString(), counts["lastError"]["at"].asString());
        EXPECT_EQ(counts["lastSuccess"].asString().size(), 24u) << counts;
    }
}

// The late answer comes at 700 ms, after the read's 0.5 s timeout, while the read of block 1
// first drains the line; a silent device leaves that drain with nothing heard. An answer from
// another slave makes the service drain the line and ask once more. After a failure that may
// still be answered, block 1's read follows a read that puts the slave back in step, which
// counts as an exchange of its own.
INSTANTIATE_TEST_SUITE_P(
    Faults, StatusAfterFault,
    testing::Values(FaultCase{"Silent", "    fault: {mode: silent, registers: [100]}\n", 3, 1, 0, 0,
                              0, 0, ETIMEDOUT},
                    FaultCase{"LateAnswer", "    delay: {ms: 700, registers: [100]}\n", 3, 1, 0, 0,
                              0, 1, ETIMEDOUT},
                    FaultCase{"BadCrc", "    fault: {mode: badCrc, registers: [100]}\n", 3, 0, 1, 0,
                              0, 0, EMBBADCRC},
                    FaultCase{"Exception", "    exception: {code: 2, registers: [100]}\n", 2, 0, 0,
                              1, 0, 0, EMBXILADD},
                    FaultCase{"ForeignAnswer", "    fault: {mode: wrongSlave, registers: [100]}\n",
                              4, 0, 0, 0, 2, 0, EMBBADSLAVE}),
    [](const auto& item) { return std::string(item.param.name); });

// A scan in the background shows in the answer; its probes count nowhere, and neither does a
// port that never opened.
TEST_F(ServiceStatus, ShowsRunningScansAndCountsNoProbeAndNoPortThatNeverOpened) {
    const SimulatedBus bus("devices:\n  - slave: 2\n    registers: {0: \"VM\"}\n");
    startMeterService(bus.port());
    EXPECT_TRUE(readAll(bus.port() + ".missing").isNull());
    Json::Value params;
    params["identifier"] = "VM-3PH";
    const Json::Value started = rpcCall("startDiscovery", params)["result"];
    ASSERT_TRUE(started["scanId"].isString()) << started;
    // The scan takes about 20 s (199 silent addresses at 100 ms): it is still running here.
    const Json::Value result = status();
    EXPECT_TRUE(result["version"].isString() && !result["version"].asString().empty()) << result;
    EXPECT_TRUE(result["uptimeSeconds"].isIntegral()) << result;
    EXPECT_GE(result["uptimeSeconds"].asInt64(), 0);
    ASSERT_EQ(result["scans"].size(), 1u) << result;
    const Json::Value& scan = result["scans"][0];
    EXPECT_EQ(scan["scanId"], started["scanId"]);
    EXPECT_EQ(scan["operation"], "discoverDevices");
    EXPECT_EQ(scan["probesTotal"], 200);
    EXPECT_EQ(result["lines"], Json::Value(Json::arrayValue)) << result;
    EXPECT_EQ(result["devices"], Json::Value(Json::arrayValue)) << result;
    EXPECT_EQ(result["limits"]["devicesNotKept"], 0);

    Json::Value scanId;
    scanId["scanId"] = started["scanId"];
    EXPECT_EQ(rpcCall("cancelDiscovery", scanId)["result"]["state"], "cancelled");
    EXPECT_EQ(status()["scans"], Json::Value(Json::arrayValue));
}

}  // namespace
}  // namespace vantrel::test
