#pragma once

#include "support/TempDir.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

// Keys of one device definition with their values as YAML text; a key given as nullopt is left
// out of the definition.
using DefinitionKeys = std::map<std::string, std::optional<std::string>>;

// A definition of model "B2" by "Alpha", identifier "M1", that probes `port` at 9600 baud 8N1,
// addresses 1 to 3, for the text "AB" in registers 0 and 1. `changes` replace or remove keys.
inline std::string definitionYaml(const std::string& port, const DefinitionKeys& changes = {}) {
    DefinitionKeys keys{{"identifier", "M1"},
                        {"manufacturer", "Alpha"},
                        {"model", "B2"},
                        {"dataPointList", "ident"},
                        {"supportedInterfaces", "[\"" + port + "\"]"},
                        {"baudRates", "[9600]"},
                        {"slaveIdRange", "[1, 3]"},
                        {"parity", "N"},
                        {"dataBits", "8"},
                        {"stopBits", "1"},
                        {"matchingReg", "0"},
                        {"matchingLength", "2"},
                        {"matchingValue", "AB"}};
    for (const auto& [key, value] : changes) {
        keys[key] = value;
    }
    std::string text;
    const char* lead = "  - ";
    for (const auto& [key, value] : keys) {
        if (value) {
            text += lead + key + ": " + *value + "\n";
            lead = "    ";
        }
    }
    return text;
}

// The datapoint list "ident": block 0 reads registers 20 and 21 as the two-character text
// "serial", so a read through a found connection string tells which device answered.
inline constexpr const char* kIdentDataPoints =
    "DataPoints:\n"
    "  - start: 20\n"
    "    end: 22\n"
    "    fields:\n"
    "      - type: string\n"
    "        quantity: 2\n"
    "        mapping:\n"
    "          names: [serial]\n";

// Writes devices.d/discovery.yaml with these definitions in this order, and datapoints.d/ with
// the list they name, into `dir`, the way the service finds them in its working folder.
inline void writeCatalogue(const TempDir& dir, const std::vector<std::string>& definitions) {
    std::string text = "DeviceList:\n";
    for (const auto& definition : definitions) {
        text += definition;
    }
    dir.write("devices.d/discovery.yaml", text);
    dir.write("datapoints.d/ident.yaml", kIdentDataPoints);
}

}  // namespace vantrel::test
