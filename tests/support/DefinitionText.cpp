/*
 * Builds the text of a YAML device list, one entry per index, in which only the identifier, the
 * model and the datapoint list differ.
 */
#include "support/DefinitionText.h"

namespace vantrel::test {

std::string discoverableDefinitions(int count, const std::function<std::string(int)>& listOf) {
    std::string yaml = "DeviceList:\n";
    for (int i = 0; i < count; ++i) {
        const std::string id = std::to_string(i);
        // The four spaces matter: each key must line up with "identifier" to belong to the same
        // entry.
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
