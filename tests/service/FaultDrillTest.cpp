// Fault drills: the real service against a simulated device that misbehaves in each way a bus
// device can, for each operation that talks to it. Every drill checks the answer and that it
// comes within the time the operation's timeouts allow; afterwards the same service answers
// normal requests correctly, on another line and, where the line still exists, on the same one.
#include "link/ConnectionParams.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/writer.h>
#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>

namespace vantrel::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kSlave = 2;

// Registers of every device: the identification text the discovery probe reads (0, 1), the
// export limit register (10), block 0 of the meter (100..103) and block 1 (200, 201).
// `rules` adds rules to the device; a drill puts its fault on the first three places only, so
// block 1 still answers afterwards.
std::string deviceMap(const std::string& rules = "") {
    return "devices:\n"
           "  - slave: 2\n"
           "    registers:\n"
           "      0: \"VM\"\n"
           "      10: [7, 7]\n"
           "      100: [1, 2, 3, 4]\n"
           "      200: [5, 6]\n" +
           rules;
}

const char* const kFaulted = "registers: [0, 10, 100]";

const char* const kMeterList = R"(DataPoints:
  - start: 100
    end: 104
    fields:
      - {type: uint16, gain: 1, mapping: {names: [a]}}
      - {type: uint16, gain: 1, mapping: {names: [b]}}
      - {type: uint16, gain: 1, mapping: {names: [c]}}
      - {type: uint16, gain: 1, mapping: {names: [d]}}
  - start: 200
    end: 202
    fields:
      - {type: uint16, gain: 1, mapping: {names: [e]}}
      - {type: uint16, gain: 1, mapping: {names: [f]}}
)";

const char* const kInverterList = R"(DataPoints:
  - start: 10
    end: 12
    fields:
      - type: uint16
        address: 10
        unit: percent
        gain: 1
        mapping: {write: exportLimit}
)";

const char* const kBlock0 = R"({"a": 1.0, "b": 2.0, "c": 3.0, "d": 4.0})";
const char* const kBlock1 = R"({"e": 5.0, "f": 6.0})";

enum class Operation { CurrentData, Discovery, ExportLimit };

// How the device misbehaves, as simulator rules for the faulted registers; the delay of a
// late answer depends on the operation, since each has its own response timeout.
enum class Fault {
    Silent,
    LateBeyondTimeout,
    LateWithinTimeout,
    Exception,
    BadCrc,
    Garbage,
    HalfFrame,
    LineGone
};

struct Drill {
    const char* name;
    Fault fault;
    Operation operation;
};

void PrintTo(const Drill& drill, std::ostream* os) {
    *os << drill.name;
}

// The response timeout of each operation, and a delay well beyond and well within it.
milliseconds responseTimeout(Operation operation) {
    switch (operation) {
        case Operation::CurrentData:
            return milliseconds(500);  // the library's default
        case Operation::Discovery:
            return milliseconds(100);  // per probe
        case Operation::ExportLimit:
            return milliseconds(2000);
    }
    return {};
}

std::string rules(Fault fault, Operation operation) {
    const auto timeout = responseTimeout(operation).count();
    const std::string on = kFaulted;
    switch (fault) {
        case Fault::Silent:
            return "    fault: {mode: silent, " + on + "}\n";
        case Fault::LateBeyondTimeout:
            // Half a timeout too late: the answer comes while the next request could already
            // be waiting for its own.
            return "    delay: {ms: " + std::to_string(timeout * 3 / 2) + ", " + on + "}\n";
        case Fault::LateWithinTimeout:
            // The probe's 100 ms leave little room; a fifth of it keeps a loaded machine
            // from turning the drill into a timeout.
            return "    delay: {ms: " +
                   std::to_string(operation == Operation::Discovery ? timeout / 5 : timeout / 2) +
                   ", " + on + "}\n";
        case Fault::Exception:
            return "    exception: {code: 2, " + on + "}\n";
        case Fault::BadCrc:
            return "    fault: {mode: badCrc, " + on + "}\n";
        case Fault::Garbage:
            return "    fault: {mode: garbage, " + on + "}\n";
        case Fault::HalfFrame:
            return "    fault: {mode: halfFrame, " + on + "}\n";
        case Fault::LineGone:
            return "    fault: {mode: hangUp, " + on + "}\n";
    }
    return {};
}

// The longest an operation may take on one faulty exchange: the response timeout, plus the
// byte timeout (0.5 s) for an answer that stops half-way, with a wide margin for slow
// (sanitizer) builds. Enough to tell a timeout that is applied from a hang.
milliseconds upperBound(Operation operation) {
    return responseTimeout(operation) + milliseconds(500) + milliseconds(4000);
}

// Whether the drill must wait at least the response timeout: then it proves that timeout.
bool waitsForTimeout(Fault fault) {
    return fault == Fault::Silent || fault == Fault::LateBeyondTimeout;
}

std::string connection(const std::string& port, const std::string& identifier) {
    return simulatedConnection(port, identifier, kSlave);
}

Json::Value array(const std::vector<Json::Value>& elements) {
    Json::Value all(Json::arrayValue);
    for (const auto& element : elements) {
        all.append(element);
    }
    return all;
}

Json::Value currentData(const std::string& port, int block) {
    Json::Value params;
    params["connectionParams"] = connection(port, "VM-3PH");
    params["block"] = block;
    return rpcCall("getCurrentData", params);
}

Json::Value discovery() {
    Json::Value params;
    params["identifier"] = "VM-3PH";
    return rpcCall("discoverDevices", params);
}

Json::Value exportLimit(const std::string& port) {
    Json::Value params;
    params["connectionParams"] = connection(port, "INV-1");
    params["value"] = 57;
    params["nominalPower"] = 0;
    return rpcCall("setExportLimit", params);
}

Json::Value find(const std::string& port) {
    Json::Value element;
    element["connectionParams"] = connection(port, "VM-3PH");
    element["manufacturer"] = "Vantrel";
    element["model"] = "Meter";
    element["interface"] = port;
    element["slaveId"] = kSlave;
    return element;
}

Json::Value outcome(const std::string& state, const std::string& reason) {
    Json::Value result;
    result["state"] = state;
    result["reason"] = reason;
    return result;
}

class DrillFixture : public ServiceFixture {
  protected:
    // The drills' catalogue: a meter that discovery looks for on `ports` (a YAML list's
    // entries) at the addresses `slaveRange` ("first, last"), and an inverter; then the service.
    void startDrillService(const std::string& ports, const std::string& slaveRange) {
        writeDefinitions("drill.yaml",
                         "DeviceList:\n"
                         "  - identifier: VM-3PH\n"
                         "    manufacturer: Vantrel\n"
                         "    model: Meter\n"
                         "    dataPointList: meter\n"
                         "    supportedInterfaces: [" +
                             ports +
                             "]\n"
                             "    baudRates: [9600]\n"
                             "    slaveIdRange: [" +
                             slaveRange +
                             "]\n"
                             "    parity: N\n"
                             "    dataBits: 8\n"
                             "    stopBits: 1\n"
                             "    matchingReg: 0\n"
                             "    matchingLength: 2\n"
                             "    matchingValue: VM\n"
                             "  - identifier: INV-1\n"
                             "    manufacturer: Vantrel\n"
                             "    model: VX\n"
                             "    dataPointList: inverter\n");
        writeDataPointList("meter", kMeterList);
        writeDataPointList("inverter", kInverterList);
        start();
    }
};

class FaultDrill : public DrillFixture, public testing::WithParamInterface<Drill> {
  protected:
    // The meter's definition scans the faulty line first, then the healthy one.
    void startWith(const SimulatedBus& faulty, const SimulatedBus& healthy) {
        startDrillService("\"" + faulty.port() + "\", \"" + healthy.port() + "\"", "2, 2");
    }

    // The service still answers every kind of request as it should.
    void expectNormalAnswers(const SimulatedBus& faulty, const SimulatedBus& healthy, Fault fault) {
        Json::Value models;
        models["VM-3PH"] = "Vantrel, Meter";
        models["INV-1"] = "Vantrel, VX";
        Json::Value name;
        name["name"] = "";
        EXPECT_EQ(rpcCall("getSupportedModels", name)["result"], models);
        EXPECT_EQ(currentData(healthy.port(), -1)["result"],
                  array({parseJson(kBlock0), parseJson(kBlock1)}));
        EXPECT_EQ(exportLimit(healthy.port())["result"], outcome("successful", "none"));
        if (fault == Fault::LineGone) {
            // The line is gone: its port no longer opens.
            const Json::Value answer = currentData(faulty.port(), 1);
            EXPECT_TRUE(answer.isMember("result") && answer["result"].isNull()) << answer;
        } else {
            // Whatever the fault left on the line, a late answer still under way included, is
            // not taken for the next answer.
            EXPECT_EQ(currentData(faulty.port(), 1)["result"], array({parseJson(kBlock1)}));
        }
        EXPECT_TRUE(service().running());
    }
};

// What a drill answers: the expected result for each fault and operation.
Json::Value expectedResult(Fault fault, Operation operation, const SimulatedBus& faulty,
                           const SimulatedBus& healthy) {
    const bool answered = fault == Fault::LateWithinTimeout;
    switch (operation) {
        case Operation::CurrentData:
            return answered ? array({parseJson(kBlock0)}) : Json::Value();
        case Operation::Discovery:
            return answered ? array({find(faulty.port()), find(healthy.port())})
                            : array({find(healthy.port())});
        case Operation::ExportLimit:
            break;
    }
    switch (fault) {
        case Fault::LateWithinTimeout:
            return outcome("successful", "none");
        case Fault::Silent:
        case Fault::LateBeyondTimeout:
        case Fault::HalfFrame:
            return outcome("failed", modbus_strerror(ETIMEDOUT));
        case Fault::Exception:
            return outcome("failed", modbus_strerror(EMBXILADD));
        case Fault::BadCrc:
            return outcome("failed", modbus_strerror(EMBBADCRC));
        case Fault::LineGone:
            // The library reads the end of the line as a reset connection.
            return outcome("failed", modbus_strerror(ECONNRESET));
        case Fault::Garbage:
            return Json::Value();  // see below: the reason depends on the noise
    }
    return {};
}

TEST_P(FaultDrill, AnswersInTimeAndRecovers) {
    const Drill& drill = GetParam();
    const SimulatedBus faulty(deviceMap(rules(drill.fault, drill.operation)));
    const SimulatedBus healthy(deviceMap());
    startWith(faulty, healthy);

    const auto begin = Clock::now();
    Json::Value answer;
    switch (drill.operation) {
        case Operation::CurrentData:
            answer = currentData(faulty.port(), 0);
            break;
        case Operation::Discovery:
            answer = discovery();
            break;
        case Operation::ExportLimit:
            answer = exportLimit(faulty.port());
            break;
    }
    const auto waited = Clock::now() - begin;

    ASSERT_TRUE(answer.isMember("result")) << answer;
    const Json::Value expected = expectedResult(drill.fault, drill.operation, faulty, healthy);
    if (drill.operation == Operation::ExportLimit && expected.isNull()) {
        // Noise fails the write; the library's text depends on the bytes it read.
        EXPECT_EQ(answer["result"]["state"], "failed") << answer;
        EXPECT_FALSE(answer["result"]["reason"].asString().empty()) << answer;
        EXPECT_NE(answer["result"]["reason"], "none") << answer;
    } else {
        EXPECT_EQ(answer["result"], expected) << answer;
    }
    EXPECT_LT(waited, upperBound(drill.operation));
    if (waitsForTimeout(drill.fault)) {
        EXPECT_GE(waited, responseTimeout(drill.operation) - milliseconds(20));
    }
    expectNormalAnswers(faulty, healthy, drill.fault);
}

std::vector<Drill> allDrills() {
    const std::pair<const char*, Fault> faults[] = {{"Silent", Fault::Silent},
                                                    {"LateBeyondTimeout", Fault::LateBeyondTimeout},
                                                    {"LateWithinTimeout", Fault::LateWithinTimeout},
                                                    {"Exception", Fault::Exception},
                                                    {"BadCrc", Fault::BadCrc},
                                                    {"Garbage", Fault::Garbage},
                                                    {"HalfFrame", Fault::HalfFrame},
                                                    {"LineGone", Fault::LineGone}};
    const std::pair<const char*, Operation> operations[] = {
        {"CurrentData", Operation::CurrentData},
        {"Discovery", Operation::Discovery},
        {"ExportLimit", Operation::ExportLimit}};
    static std::vector<std::string> names;
    names.reserve(std::size(faults) * std::size(operations));
    std::vector<Drill> drills;
    for (const auto& [faultName, fault] : faults) {
        for (const auto& [operationName, operation] : operations) {
            names.push_back(std::string(faultName) + "_" + operationName);
            drills.push_back(Drill{names.back().c_str(), fault, operation});
        }
    }
    return drills;
}

INSTANTIATE_TEST_SUITE_P(Drills, FaultDrill, testing::ValuesIn(allDrills()),
                         [](const auto& item) { return std::string(item.param.name); });

// A slave address that RTU cannot carry (above 247) made the library stop the whole process on
// an assertion at its first request. Each operation now fails like any other failed transfer,
// sends nothing, and the service goes on.
class RefusedSlaveAddress : public DrillFixture {};

TEST_F(RefusedSlaveAddress, FailsEachOperationAndTheServiceGoesOn) {
    const SimulatedBus bus(
        "devices:\n"
        "  - slave: 247\n"
        "    registers:\n"
        "      0: \"VM\"\n"
        "      10: [7, 7]\n"
        "      100: [1, 2, 3, 4]\n");
    startDrillService("\"" + bus.port() + "\"", "247, 250");

    for (const int slave : {248, 255, 100000}) {
        ConnectionParams params = parseConnectionParams(connection(bus.port(), "VM-3PH"));
        params.slaveid = slave;
        Json::Value read;
        read["connectionParams"] = formatConnectionParams(params);
        read["block"] = 0;
        const Json::Value readAnswer = rpcCall("getCurrentData", read);
        EXPECT_TRUE(readAnswer.isMember("result") && readAnswer["result"].isNull())
            << slave << ": " << readAnswer;

        params.identifier = "INV-1";
        Json::Value write;
        write["connectionParams"] = formatConnectionParams(params);
        write["value"] = 57;
        write["nominalPower"] = 0;
        EXPECT_EQ(rpcCall("setExportLimit", write)["result"],
                  outcome("failed", modbus_strerror(EINVAL)))
            << slave;
        ASSERT_TRUE(service().running()) << slave;
    }
    // The scan probes 247 to 250: the device at 247 is found, the others cannot be addressed.
    Json::Value find247 = find(bus.port());
    ConnectionParams found = parseConnectionParams(connection(bus.port(), "VM-3PH"));
    found.slaveid = 247;
    find247["connectionParams"] = formatConnectionParams(found);
    find247["slaveId"] = 247;
    EXPECT_EQ(discovery()["result"], array({find247}));
    EXPECT_TRUE(bus.served() == std::vector<std::string>{"served slave=247 fc=03 addr=0 count=2"})
        << testing::PrintToString(bus.served());
    EXPECT_TRUE(service().running());
}

}  // namespace
}  // namespace vantrel::test
