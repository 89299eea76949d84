// The catalogue check of tcp:// entries, and of the keys a definition of endpoints alone may
// leave out.
#include "catalogue/CatalogueCheck.h"
#include "catalogue/CheckFoldersOf.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

// One block with one register: end is exclusive, so 0 to 1 is just the uint16. The list adds no
// finding, which leaves the definition as the only source of them.
const char* kList =
    "DataPoints:\n  - start: 0\n    end: 1\n    fields:\n"
    "      - {type: uint16, gain: 1, mapping: {names: [a]}}\n";

// A definition with these interfaces and these extra keys, and every other key discovery reads.
std::string definition(const std::string& interfaces, const std::string& extra) {
    // The interfaces text goes in as a YAML flow list. The extra text is appended as it is, so its
    // lines need four spaces of indentation to belong to the same definition.
    return "DeviceList:\n  - identifier: M1\n    manufacturer: Acme\n    model: X1\n"
           "    dataPointList: list\n    supportedInterfaces: " +
           interfaces +
           "\n    slaveIdRange: [1, 5]\n    matchingReg: 0\n    matchingLength: 2\n"
           "    matchingValue: X1\n" +
           extra;
}

std::vector<std::string> findings(const std::string& definitions) {
    test::TempDir dir;
    dir.write("devices.d/defs.yaml", definitions);
    dir.write("datapoints.d/list.yaml", kList);
    const auto outcome = test::checkFoldersOf(dir);
    // A load that failed without findings would otherwise look like a definition that has none.
    EXPECT_TRUE(outcome.loaded);
    std::vector<std::string> messages;
    for (const auto& finding : outcome.findings) messages.push_back(finding.message);
    return messages;
}

// Exactly the keys that definition() does not write, all with valid values.
const char* kSerialKeys =
    "    baudRates: [9600]\n    parity: N\n    dataBits: 8\n    stopBits: 1\n";

struct CheckCase {
    const char* name;
    const char* interfaces;
    const char* extra;
    const char* finding;  // a part of the one finding, or "" for none
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class TcpDefinitionCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(TcpDefinitionCheck, FindsWhatARequestOrScanWouldTripOver) {
    const CheckCase& c = GetParam();
    const auto messages = findings(definition(c.interfaces, c.extra));
    // An empty text is found in every message, so the search further down could not express that
    // no finding is expected.
    if (std::string(c.finding).empty()) {
        EXPECT_TRUE(messages.empty()) << testing::PrintToString(messages);
        return;
    }
    // Exactly one finding is allowed, so each failing case may break one thing only.
    ASSERT_EQ(messages.size(), 1u) << testing::PrintToString(messages);
    EXPECT_NE(messages[0].find(c.finding), std::string::npos) << messages[0];
}

// Endpoints alone may go without the serial keys, but a single /dev entry makes them required;
// mixedEntriesNeedThem lacks just baudRates to get one finding. Serial keys that are given get
// checked even when not required, as parity X shows. The last three cases spoil the endpoint text:
// no port, an IPv6 address whose colons run into the port's, and port 70000, above the limit of
// 65535.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcpDefinitionCheck,
    testing::Values(
        CheckCase{"endpointsNeedNoSerialKeys", "[\"tcp://192.0.2.7:502\", \"tcp://[::1]:1502\"]",
                  "", ""},
        CheckCase{"endpointsWithSerialKeys", "[\"tcp://gw.local:502\"]", kSerialKeys, ""},
        CheckCase{"mixedEntriesNeedThem", "[/dev/ttyUSB0, \"tcp://gw.local:502\"]",
                  "    parity: N\n    dataBits: 8\n    stopBits: 1\n", "\"baudRates\" is missing"},
        CheckCase{"givenSerialKeysAreChecked", "[\"tcp://gw.local:502\"]",
                  "    baudRates: [9600]\n    parity: X\n    dataBits: 8\n    stopBits: 1\n",
                  "not N, E or O"},
        CheckCase{"endpointWithoutPort", "[\"tcp://192.0.2.7\"]", "",
                  "\"tcp://192.0.2.7\", which is no endpoint: it has no :PORT"},
        CheckCase{"unbracketedIpv6", "[\"tcp://::1:502\"]", "", "in brackets"},
        CheckCase{"portOutOfRange", "[\"tcp://gw.local:70000\"]", "", "1 to 65535"}),
    [](const testing::TestParamInfo<CheckCase>& item) { return std::string(item.param.name); });

}  // namespace
}  // namespace vantrel
