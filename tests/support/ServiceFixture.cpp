/*
 * Gives a test a working folder, writes the service's YAML files into it and runs the service
 * there. Files are written first, then start() or launch() replaces the held process with a new
 * one. The free functions below build YAML texts in memory and touch neither the folder nor the
 * process, so a test passes their results to the write methods itself.
 */
#include "support/ServiceFixture.h"

#include <stdexcept>

namespace vantrel::test {

void ServiceFixture::SetUp() {
    VANTREL_REQUIRE_ISOLATION();
    // Tests run one per process under CTest; this keeps a whole program run clean as well.
    clearIsolatedFolders();
}

std::string ServiceFixture::writeFile(const std::string& relative, const std::string& content) {
    return work_.write(relative, content);
}

std::string ServiceFixture::writeDefinitions(const std::string& fileName, const std::string& yaml) {
    return writeFile("devices.d/" + fileName, yaml);
}

// The extension is added here: `listName` "meter" becomes "datapoints.d/meter.yaml", so a
// definition can name the list without it.
std::string ServiceFixture::writeDataPointList(const std::string& listName,
                                               const std::string& yaml) {
    return writeFile("datapoints.d/" + listName + ".yaml", yaml);
}

ServiceProcess& ServiceFixture::launch(std::vector<std::string> args) {
    // The old process must be killed and reaped before the new one starts, as both would want the
    // same port. The assignment below alone would construct the new one first. References returned
    // by earlier calls dangle from here on.
    service_.reset();
    service_ = std::make_unique<ServiceProcess>(work_.path(), std::move(args), binary_);
    return *service_;
}

ServiceProcess& ServiceFixture::start(std::vector<std::string> args) {
    ServiceProcess& process = launch(std::move(args));
    if (!process.waitForStart()) {
        // The captured output goes into the failure message, and the exception then leaves the
        // test body, so no later step runs against a service that is not up.
        ADD_FAILURE() << "the service did not start; stdout:\n"
                      << process.stdoutText() << "stderr:\n"
                      << process.stderrText();
        throw std::runtime_error("service start-up failed");
    }
    return process;
}

std::string deviceListYaml(const std::vector<DefinitionText>& definitions) {
    std::string yaml = "DeviceList:\n";
    for (const auto& d : definitions) {
        // Values are put between double quotes without escaping, so they must hold no quote or
        // backslash of their own.
        yaml += "  - identifier: \"" + d.identifier + "\"\n";
        yaml += "    manufacturer: \"" + d.manufacturer + "\"\n";
        yaml += "    model: \"" + d.model + "\"\n";
        yaml += "    dataPointList: \"" + d.dataPointList + "\"\n";
    }
    return yaml;
}

std::string minimalDataPointListYaml() {
    return "DataPoints:\n"
           "  - start: 0\n"
           "    end: 1\n"
           "    fields:\n"
           "      - type: uint16\n"
           "        gain: 1\n"
           "        mapping:\n"
           "          names: [value]\n";
}

// The end is one past the last register. The uint32 field r6 takes registers 106 and 107, which is
// why the next name is r8: eight 16-bit fields and one 32-bit field fill the ten registers.
const char* oneBlockOfTenRegistersYaml() {
    return R"(DataPoints:
  - start: 100
    end: 110
    fields:
      - {type: uint16, gain: 1, mapping: {names: [r0]}}
      - {type: uint16, gain: 1, mapping: {names: [r1]}}
      - {type: uint16, gain: 1, mapping: {names: [r2]}}
      - {type: uint16, gain: 1, mapping: {names: [r3]}}
      - {type: uint16, gain: 1, mapping: {names: [r4]}}
      - {type: int16, gain: 1, mapping: {names: [r5]}}
      - {type: uint32, gain: 0.1, mapping: {names: [r6]}}
      - {type: uint16, gain: 0.5, mapping: {names: [r8]}}
      - {type: uint16, gain: 1, mapping: {names: [r9]}}
)";
}

std::string tenBlocksOfTenFieldsYaml() {
    std::string yaml = "DataPoints:\n";
    for (int block = 0; block < 10; ++block) {
        yaml += "  - start: " + std::to_string(block * 10) + "\n";
        yaml += "    end: " + std::to_string(block * 10 + 9) + "\n    fields:\n";
        for (int field = 0; field < 10; ++field) {
            // The names run from v0_0 to v9_9, so no two of the hundred fields share one.
            yaml += "      - {type: uint16, gain: 1, mapping: {names: [v" + std::to_string(block) +
                    "_" + std::to_string(field) + "]}}\n";
        }
    }
    return yaml;
}

// The definitions differ only in identifier, model and datapoint list; interface, serial settings
// and matching keys are the same throughout. A count of 2 gives M0 with "Meter 0" and M1 with
// "Meter 1"; a count of 0 leaves the bare "DeviceList:" key.
std::string discoverableDefinitions(int count, const std::function<std::string(int)>& listOf) {
    std::string yaml = "DeviceList:\n";
    for (int i = 0; i < count; ++i) {
        const std::string id = std::to_string(i);
        yaml += "  - identifier: M" + id + "\n    manufacturer: Vantrel\n    model: Meter " + id +
                "\n    supportedInterfaces: [/dev/ttyUSB0]\n    baudRates: ['9600']\n"
                "    slaveIdRange: [1, 10]\n    parity: N\n    dataBits: 8\n    stopBits: 1\n"
                "    matchingReg: 0\n    matchingLength: 2\n    matchingValue: M\n"
                "    dataPointList: " +
                listOf(i) + "\n";
    }
    return yaml;
}

}  // namespace vantrel::test
