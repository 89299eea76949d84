// The catalogue check of the keys that decide how discovery finds a device: "sunspec",
// "matchingOffset", and "SunS" read one character a register.
#include "catalogue/CatalogueCheck.h"
#include "catalogue/CheckFoldersOf.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

// Stored as list.yaml, the name the definition's "dataPointList" gives. It has to stay free of
// findings, since the cases count every error and warning.
const char* kList =
    "DataPoints:\n  - start: 0\n    end: 1\n    fields:\n"
    "      - {type: uint16, gain: 1, mapping: {names: [a]}}\n";

// A serial definition with every key discovery reads but the probe's, then `probe`.
std::string definition(const std::string& probe) {
    // The probe is appended as it stands, so its lines need the four-space indent and a final line
    // break to become keys of this same entry.
    return "DeviceList:\n  - identifier: M1\n    manufacturer: Acme\n    model: X1\n"
           "    dataPointList: list\n    supportedInterfaces: [/nonexistent/tty]\n"
           "    baudRates: [9600]\n    slaveIdRange: [1, 5]\n    parity: N\n    dataBits: 8\n"
           "    stopBits: 1\n" +
           probe;
}

struct Findings {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

// Runs the check on a temporary catalogue of one definition file and one list, and sorts the
// messages by severity.
Findings findings(const std::string& definitions) {
    test::TempDir dir;
    dir.write("devices.d/defs.yaml", definitions);
    dir.write("datapoints.d/list.yaml", kList);
    const auto outcome = test::checkFoldersOf(dir);
    // Not an ASSERT, because gtest's fatal assertions return without a value and need a void
    // function.
    EXPECT_TRUE(outcome.loaded);
    Findings out;
    // Whatever is not an Error is filed as a warning. The order of the findings is kept, and the
    // "SunS" test relies on it when it indexes the warnings.
    for (const auto& finding : outcome.findings) {
        (finding.severity == catalogue::Severity::Error ? out.errors : out.warnings)
            .push_back(finding.message);
    }
    return out;
}

// The name becomes part of the gtest name, so it must be unique and made of letters, digits or
// underscores.
struct CheckCase {
    const char* name;
    const char* probe;
    const char* error;    // a part of the one error, or "" for none
    const char* warning;  // a part of the one warning, or "" for none
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// With an empty part there must be no message at all; otherwise there must be exactly one, and it
// must contain the part. The size is asserted before messages[0] is read. A fatal failure leaves
// just this helper, so the caller still checks its other list.
void expectOne(const std::vector<std::string>& messages, const char* part) {
    if (std::string(part).empty()) {
        EXPECT_TRUE(messages.empty()) << testing::PrintToString(messages);
        return;
    }
    ASSERT_EQ(messages.size(), 1u) << testing::PrintToString(messages);
    EXPECT_NE(messages[0].find(part), std::string::npos) << messages[0];
}

class DiscoveryKeysCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(DiscoveryKeysCheck, ReportsWhatWouldEndOrMisleadADiscovery) {
    const CheckCase& c = GetParam();
    // Both severities are checked for each case, so a case that expects an error also fails on a
    // stray warning, and the other way round.
    const Findings found = findings(definition(c.probe));
    expectOne(found.errors, c.error);
    expectOne(found.warnings, c.warning);
}

// No encoding is given, so the text is read one character a register: "AB" needs two of the four
// registers and fits.
constexpr const char* kText = "    matchingReg: 0\n    matchingLength: 4\n    matchingValue: AB\n";

// The limits are tried from both sides. An offset must lie within the registers read, so with a
// length of 4 the value 3 passes while 4 and -1 are errors. A base address of 65534 passes because
// the two-register "SunS" marker then ends at 65535, the last address; a base of 65535 has no room
// for it. Entry numbers in the messages count from 0, so 65535 in [103, 65535] is entry 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryKeysCheck,
    testing::Values(
        CheckCase{"sunspecAlone", "    sunspec: {models: [103, 123]}\n", "", ""},
        CheckCase{"sunspecWithBases",
                  "    sunspec: {models: [1], baseAddresses: [0, 40000, 65534]}\n", "", ""},
        CheckCase{"sunspecScalar", "    sunspec: 103\n",
                  "\"sunspec\" is not a mapping of \"models\" and \"baseAddresses\"", ""},
        CheckCase{"sunspecWithoutModels", "    sunspec: {baseAddresses: [0]}\n",
                  "\"sunspec\" has no \"models\"", ""},
        CheckCase{"sunspecModelsEmpty", "    sunspec: {models: []}\n", "\"models\" is empty", ""},
        CheckCase{"sunspecModelEndMarker", "    sunspec: {models: [103, 65535]}\n",
                  "\"models\" entry 1 is \"65535\", not a model ID from 1 to 65534", ""},
        CheckCase{"sunspecBaseNoRoom", "    sunspec: {models: [1], baseAddresses: [65535]}\n",
                  "\"baseAddresses\" entry 0 is \"65535\", not a register from 0 to 65534", ""},
        CheckCase{"sunspecBasesEmpty", "    sunspec: {models: [1], baseAddresses: []}\n",
                  "\"baseAddresses\" is empty", ""},
        CheckCase{"sunspecUnknownKey", "    sunspec: {models: [1], bases: [0]}\n",
                  "has the key \"bases\"", ""},
        CheckCase{"sunspecBesideMatchingKeys",
                  "    sunspec: {models: [103]}\n    matchingReg: 40000\n", "",
                  "\"matchingReg\" is not used: the definition has \"sunspec\""},
        CheckCase{"offsetInside",
                  "    matchingReg: 0\n    matchingLength: 4\n    matchingOffset: 3\n"
                  "    matchingValue: A\n",
                  "", ""},
        CheckCase{"offsetAtLength",
                  "    matchingReg: 0\n    matchingLength: 4\n    matchingOffset: 4\n"
                  "    matchingValue: A\n",
                  "\"matchingOffset\" is 4, outside 0 to 3", ""},
        CheckCase{"offsetNegative",
                  "    matchingReg: 0\n    matchingLength: 4\n    matchingOffset: -1\n"
                  "    matchingValue: A\n",
                  "\"matchingOffset\" is -1, outside 0 to 3", ""},
        CheckCase{"offsetText",
                  "    matchingReg: 0\n    matchingLength: 4\n    matchingOffset: start\n"
                  "    matchingValue: A\n",
                  "\"matchingOffset\"", ""},
        CheckCase{"textProbe", kText, "", ""},
        CheckCase{"sunsPacked",
                  "    matchingReg: 40000\n    matchingLength: 2\n    matchingEncoding: packed\n"
                  "    matchingValue: SunS\n",
                  "", ""}),
    [](const auto& item) { return std::string(item.param.name); });

// Read one character a register, "SunS" in 2 registers is both too long and the wrong encoding;
// the second warning says what to write instead.
TEST(DiscoveryKeysCheckSunS, SuggestsThePackedEncoding) {
    // At one character a register the four characters of "SunS" need four registers, but two are
    // read, hence the length warning. Packed puts two characters in a register, so the same text
    // fits in two.
    const Findings found = findings(
        definition("    matchingReg: 40000\n    matchingLength: 2\n    matchingValue: SunS\n"));
    EXPECT_TRUE(found.errors.empty()) << testing::PrintToString(found.errors);
    // Fatal, because both warnings are read by index below.
    ASSERT_EQ(found.warnings.size(), 2u) << testing::PrintToString(found.warnings);
    EXPECT_NE(found.warnings[0].find("longer than the 2 registers read"), std::string::npos);
    EXPECT_NE(found.warnings[1].find("set \"matchingEncoding: packed\""), std::string::npos)
        << found.warnings[1];
}

}  // namespace
}  // namespace vantrel
