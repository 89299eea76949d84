#pragma once

// The service with the example SunSpec datapoint list, and the simulated line of the example
// that serves one inverter in three layouts: what the tests of model blocks share.

#include "support/HttpClient.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <json/value.h>

#include <chrono>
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

class SunSpecService : public ServiceFixture {
  protected:
    void startService() {
        writeDefinitions(
            "inverters.yaml",
            deviceListYaml({{kSunSpecIdentifier, "SunSpec", "inverter", "sunspec-inverter"}}));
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

    // The simulator logs a request as its answer goes out, so its log may trail the answer.
    static std::vector<std::string> served(const SimulatedBus& bus, std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::string> lines = bus.served();
        while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lines = bus.served();
        }
        return lines;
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
