#pragma once

// The service with the example SunSpec datapoint list, and the simulated line of the example
// that serves one inverter in three layouts: what the tests of model blocks share.

#include "support/HttpClient.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

inline const std::string kSunSpecExampleList =
    VANTREL_SOURCE_DIR "/examples/datapoints.d/sunspec-inverter.yaml";
inline const std::string kSunSpecExampleLine =
    VANTREL_SOURCE_DIR "/examples/simulator/sunspec-line.yaml";
inline const std::string kSunSpecExampleDefinition =
    VANTREL_SOURCE_DIR "/examples/devices.d/sunspec-inverters.yaml";
inline constexpr const char* kSunSpecIdentifier = "VI-SUNSPEC";

inline std::string sunSpecFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A line with one device, slave 1: "SunS" at 40000, `before` (chain entries written as the
// simulator takes them, each line indented for the list) ahead of models 1 (66 registers) and
// 103, then model 123 unless `with123` is false.
inline std::string sunSpecDevice(const std::string& before, bool with123 = true) {
    std::string map =
        "baud: 9600\n"
        "devices:\n"
        "  - slave: 1\n"
        "    sunspec:\n"
        "      models:\n" +
        before +
        "        - {model: 1, points: {Mn: Vantrel, Md: VS-10K-3, Vr: \"1.4.2\", SN: S1, DA: 1}}\n"
        "        - {model: 103, points: {A: 1520, A_SF: -2, W: 1500, W_SF: -1}}\n";
    if (with123) {
        map +=
            "        - {model: 123, inverter: true, points: {WMaxLimPct: 1000, "
            "WMaxLimPct_SF: -1, WMaxLim_Ena: 0, WMaxLimPct_RvrtTms: 0}}\n";
    }
    return map;
}

// The registers 40000 to 40151 of slave 1 of another line, 40000 on.
inline std::vector<uint16_t> sunSpecImage(const SimulatedBus& from) {
    std::vector<uint16_t> words = from.readBack(1, 40000, 120);
    const std::vector<uint16_t> rest = from.readBack(1, 40120, 32);
    words.insert(words.end(), rest.begin(), rest.end());
    return words;
}

// A firmware update of slave 1 of `bus`: what another simulated device with `map` holds is
// written over its registers 40000 to 40151. The service sees the same line and slave, with the
// chain it remembered from before.
inline void updateSunSpecDevice(const SimulatedBus& bus, const std::string& map) {
    const SimulatedBus updated(map);
    const std::vector<uint16_t> words = sunSpecImage(updated);
    bus.writeBack(1, 40000, std::vector<uint16_t>(words.begin(), words.begin() + 100));
    bus.writeBack(1, 40100, std::vector<uint16_t>(words.begin() + 100, words.end()));
}

// The update that brings a 2-register model ahead of the others, which moves every one of them
// by 2 registers.
inline void shiftSunSpecDevice(const SimulatedBus& bus) {
    updateSunSpecDevice(bus, sunSpecDevice("        - {model: 64001, length: 0}\n"));
}

class SunSpecService : public ServiceFixture {
  protected:
    void startService() {
        writeDefinitions(
            "inverters.yaml",
            deviceListYaml({{kSunSpecIdentifier, "SunSpec", "inverter", "sunspec-inverter"}}));
        writeDataPointList("sunspec-inverter", sunSpecFileText(kSunSpecExampleList));
        start();
    }

    // The example definition (found by its model chain) on `port`, slaves 1 to 3 at 9600 baud.
    void startWithExampleDefinition(const std::string& port) {
        std::string definition = sunSpecFileText(kSunSpecExampleDefinition);
        const auto replace = [&definition](const std::string& from, const std::string& to) {
            const auto at = definition.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            definition.replace(at, from.size(), to);
        };
        replace("/dev/ttyUSB0", port);
        replace("baudRates: [9600, 19200]", "baudRates: [9600]");
        replace("slaveIdRange: [1, 10]", "slaveIdRange: [1, 3]");
        writeDefinitions("sunspec-inverters.yaml", definition);
        writeDataPointList("sunspec-inverter", sunSpecFileText(kSunSpecExampleList));
        start();
    }

    static Json::Value currentData(const std::string& port, int slave, int block = -1) {
        Json::Value params;
        params["connectionParams"] = simulatedConnection(port, kSunSpecIdentifier, slave);
        params["block"] = block;
        return rpcCall("getCurrentData", params)["result"];
    }

    static Json::Value exportLimit(const std::string& port, int slave, int value) {
        Json::Value params;
        params["connectionParams"] = simulatedConnection(port, kSunSpecIdentifier, slave);
        params["value"] = value;
        params["nominalPower"] = 10000;
        return rpcCall("setExportLimit", params)["result"];
    }

    // The lines of the log that write registers (function 0x06 or 0x10).
    static std::vector<std::string> writes(const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const std::string& line : lines) {
            if (line.find(" fc=06 ") != std::string::npos ||
                line.find(" fc=10 ") != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }
};

}  // namespace vantrel::test
