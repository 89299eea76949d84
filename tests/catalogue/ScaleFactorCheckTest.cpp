// The checker looks a "scaleFactor" up as a request does: the last sunssf or int16 field of the
// block with that name, among the fields that decoding reaches.

#include "catalogue/CatalogueCheck.h"
#include "catalogue/CheckFoldersOf.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::test {
namespace {

// This definition brings no finding of its own, so what the tests see comes from the fields they
// pass in. Its dataPointList must match the file name list.yaml used below.
const std::string kDefinitions =
    "DeviceList:\n"
    "  - {identifier: M1, manufacturer: Acme, model: X1, dataPointList: list,\n"
    "     supportedInterfaces: [/dev/ttyUSB0], baudRates: [9600], slaveIdRange: [1, 5],\n"
    "     parity: N, dataBits: 8, stopBits: 1, matchingReg: 0, matchingLength: 2,\n"
    "     matchingValue: X1}\n";

// Runs the check on a fresh folder pair and keeps only the message texts, in the order found. The
// text in fields is pasted under the "fields:" key, so each of its lines needs the six spaces of
// indentation.
std::vector<std::string> messages(const std::string& fields) {
    const TempDir dir;
    dir.write("devices.d/defs.yaml", kDefinitions);
    dir.write("datapoints.d/list.yaml",
              "DataPoints:\n  - start: 0\n    end: 4\n    fields:\n" + fields);
    const catalogue::CheckOutcome outcome = test::checkFoldersOf(dir);
    std::vector<std::string> found;
    for (const auto& finding : outcome.findings) {
        found.push_back(finding.message);
    }
    return found;
}

const std::string kBlock = "datapoint list \"list\" block 0 field ";

// The last field named sf is a uint16, which cannot be a source. The lookup has to pass over it to
// the int16 in field 0; one that went by name alone would end at the wrong field and report it.
TEST(ScaleFactorCheck, TakesTheSourceThatARequestReadsEvenWhenALaterFieldSharesItsName) {
    EXPECT_EQ(messages("      - {type: int16, gain: 1, mapping: {names: [sf]}}\n"
                       "      - {type: uint16, gain: 1, scaleFactor: sf, mapping: {names: [a]}}\n"
                       "      - {type: uint16, gain: 1, mapping: {names: [sf]}}\n"),
              std::vector<std::string>{});
}

// An unknown type has no known width, so decoding stops at field 1 and the sunssf in field 2 is
// out of reach. That gives two findings, one for the reference in field 0 and one for the type
// itself, and none for field 2.
TEST(ScaleFactorCheck, ASourceBeyondWhereDecodingEndsIsNeverRead) {
    EXPECT_EQ(
        messages("      - {type: uint16, gain: 1, scaleFactor: sf, mapping: {names: [a]}}\n"
                 "      - {type: float23, mapping: {names: [b]}}\n"
                 "      - {type: sunssf, mapping: {names: [sf]}}\n"),
        (std::vector<std::string>{
            kBlock + "0: \"scaleFactor\" names \"sf\", a field after the one where decoding of "
                     "the block ends, so it is never read",
            kBlock + "1: type \"float23\" is unknown; a mapped field is string, uint16, int16, "
                     "uint32, int32, float32, acc32, uint64, int64, float64, sunssf, "
                     "packedString or a sum such as sumint16"}));
}

}  // namespace
}  // namespace vantrel::test
