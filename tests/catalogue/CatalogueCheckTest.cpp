// The catalogue check: each defect of a catalogue that loads is found once, at its file and
// line; a clean catalogue gives nothing; what stops the service's loading is one error at its
// place, and every other defect is still reported in the same run; an empty catalogue is a
// warning; the service itself warns at start and still starts.

#include "catalogue/CatalogueCheck.h"
#include "catalogue/CheckFoldersOf.h"
#include "support/ServiceFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace vantrel::test {
namespace {

using catalogue::CheckOutcome;
using catalogue::Finding;
using catalogue::Severity;

// Every key that the operations read, each convertible; the block holds exactly the four
// registers its fields take.
const std::string kDefinitions =
    "DeviceList:\n"                              // 1
    "  - identifier: M1\n"                       // 2
    "    manufacturer: Acme\n"                   // 3
    "    model: X1\n"                            // 4
    "    dataPointList: list\n"                  // 5
    "    supportedInterfaces: [/dev/ttyUSB0]\n"  // 6
    "    baudRates: [9600]\n"                    // 7
    "    slaveIdRange: [1, 5]\n"                 // 8
    "    parity: N\n"                            // 9
    "    dataBits: 8\n"                          // 10
    "    stopBits: 1\n"                          // 11
    "    matchingReg: 0\n"                       // 12
    "    matchingLength: 2\n"                    // 13
    "    matchingValue: X1\n";                   // 14

// The widths fill the block exactly: registers 0 up to but not including 4, with 1 for each uint16
// and 2 for the string. The limit's address 1 is therefore also its position, the start of 0 plus
// the one register before it. A row that widens a field by one register causes an overrun, so a
// row that puts in another entry has to take out one at least as wide or raise the end.
const std::string kList =
    "DataPoints:\n"                                            // 1
    "  - start: 0\n"                                           // 2
    "    end: 4\n"                                             // 3
    "    fields:\n"                                            // 4
    "      - type: uint16\n"                                   // 5
    "        gain: 1\n"                                        // 6
    "        mapping: {names: [a]}\n"                          // 7
    "      - type: uint16\n"                                   // 8
    "        address: 1\n"                                     // 9
    "        unit: percent\n"                                  // 10
    "        gain: 1\n"                                        // 11
    "        mapping: {names: [limit], write: exportLimit}\n"  // 12
    "      - type: string\n"                                   // 13
    "        quantity: 2\n"                                    // 14
    "        mapping: {names: [s]}\n";                         // 15

// Says which of the two files a row edits. The other file keeps its clean text, so a finding can
// only come from the edit.
enum class In { kDefinitionFile, kListFile };

// One defect: the clean text `from` in one file becomes `to` ("" for `from`: the whole file
// becomes `to`); the one finding must stand at `line` of that file.
struct DefectCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and hold only
    // letters, digits and underscores; GoogleTest refuses other names.
    const char* name;
    In file;
    // Has to stand exactly once in the clean text. "gain: 1" stands twice in the list, once for
    // field a and once for the limit, so the rows that change one of them take in a neighbouring
    // line to tell them apart.
    const char* from;
    const char* to;
    int line;
    Severity severity;
    // Compared as a substring, so a row can quote just the words that tell its defect from a
    // similar one, such as "not an integer" against "two slave addresses" for the slave range.
    const char* message;  // a part of the finding's message
};

// GoogleTest finds this function through the argument's namespace and uses it to show the
// parameter. Without it a failing row would be shown as the raw bytes of the struct. It has to
// stay in the same namespace as the type.
void PrintTo(const DefectCase& c, std::ostream* os) {
    *os << c.name;
}

// Returns a changed copy, so the shared clean texts stay as they are for the other rows. Only from
// and to are read here; the remaining members are for the test that compares the finding.
std::string edited(const std::string& clean, const DefectCase& c) {
    // This has to come before the search. An empty text is found at position 0 and again at
    // position 1, so the check for a single occurrence below would throw for the rows that replace
    // the whole file.
    if (std::string(c.from).empty()) {
        return c.to;
    }
    std::string text = clean;
    const auto at = text.find(c.from);
    // The second search begins one character after the first hit, so overlapping hits count too. A
    // row whose text is absent would otherwise test the clean catalogue, and one whose text stands
    // twice could change the wrong entry; both fail loudly with the text in question.
    if (at == std::string::npos || text.find(c.from, at + 1) != std::string::npos) {
        throw std::logic_error(std::string("not one occurrence of: ") + c.from);
    }
    return text.replace(at, std::string(c.from).size(), c.to);
}

// A catalogue in a folder of its own: devices.d/defs.yaml naming list "list".
class CatalogueFolders {
  public:
    // The paths returned by write() are kept because the findings are compared with them character
    // by character. The list is stored under the name "list", so it is only reached when a
    // definition has "dataPointList: list"; the load failure rows make use of that by naming
    // another list or none.
    CatalogueFolders(const std::string& definitions, const std::string& list) {
        definitionFile_ = dir_.write("devices.d/defs.yaml", definitions);
        listFile_ = dir_.write("datapoints.d/list.yaml", list);
    }

    // Reads the folders afresh on each call. The capture has to be closed before the function
    // returns, since GoogleTest allows one capture of standard output at a time and a second check
    // would abort on an open one.
    CheckOutcome check() const {
        testing::internal::CaptureStdout();  // the loading lines
        // The definition folder is given without a closing slash and the list folder with one. The
        // paths in the findings still have to equal those from write(), so a change in how folder
        // and file name are joined shows up in the file comparison.
        CheckOutcome outcome =
            catalogue::checkFolders({dir_.path() + "/devices.d"}, {dir_.path() + "/datapoints.d/"});
        testing::internal::GetCapturedStdout();
        return outcome;
    }

    const std::string& definitionFile() const { return definitionFile_; }
    const std::string& listFile() const { return listFile_; }

  private:
    // Owned by this object, so the files are reached through it for as long as a test holds the
    // CatalogueFolders.
    TempDir dir_;
    std::string definitionFile_;
    std::string listFile_;
};

// Gives one line for each finding, in the order found. The tests attach it to their assertions, so
// a wrong count shows which findings were there instead of just a number. For no findings the text
// is empty.
std::string describe(const std::vector<Finding>& findings) {
    std::string text;
    for (const auto& finding : findings) {
        text += catalogue::formatFinding(finding) + "\n";
    }
    return text;
}

// Carries no state of its own; it exists so that the table below can be bound to the test by the
// suite's name.
class CatalogueDefect : public testing::TestWithParam<DefectCase> {};

// Puts one edit into an otherwise clean catalogue and compares the single finding with the row. It
// relies on the unedited texts giving no finding, which the row AsWritten of the clean cases
// checks.
TEST_P(CatalogueDefect, IsFoundOnceAtItsFileAndLine) {
    const DefectCase& c = GetParam();
    const bool inDefinitions = c.file == In::kDefinitionFile;
    const CatalogueFolders folders(inDefinitions ? edited(kDefinitions, c) : kDefinitions,
                                   inDefinitions ? kList : edited(kList, c));
    const CheckOutcome outcome = folders.check();
    // These are defects that do not stop the loading. If an edit did stop it, the finding would be
    // of another sort, and the comparisons below would only mislead.
    ASSERT_TRUE(outcome.loaded);
    // Exactly one also means no follow-on findings: a type that is unknown must not be reported a
    // second time as an overrun or as a missing gain. The assertion ends the test here because the
    // next line takes element 0, which does not exist in an empty result.
    ASSERT_EQ(outcome.findings.size(), 1u) << describe(outcome.findings);
    const Finding& finding = outcome.findings[0];
    EXPECT_EQ(finding.file, inDefinitions ? folders.definitionFile() : folders.listFile());
    EXPECT_EQ(finding.line, c.line) << describe(outcome.findings);
    EXPECT_EQ(finding.severity, c.severity);
    // The position found by the search does not matter, only that there is one; on failure the
    // full message is printed beside it.
    EXPECT_NE(finding.message.find(c.message), std::string::npos) << finding.message;
}

// These short names for severities and files keep the rows of the tables narrow.
constexpr Severity kError = Severity::Error;
constexpr Severity kWarning = Severity::Warning;
constexpr In kDefs = In::kDefinitionFile;
constexpr In kDp = In::kListFile;

const char* kSecondDefinition =
    "    matchingValue: X1\n"
    "  - identifier: M1\n"  // 15
    "    manufacturer: Acme\n"
    "    model: X2\n"
    "    dataPointList: list\n"
    "    supportedInterfaces: [/dev/ttyUSB1]\n"
    "    baudRates: [9600]\n"
    "    slaveIdRange: [1, 5]\n"
    "    parity: N\n"
    "    dataBits: 8\n"
    "    stopBits: 1\n"
    "    matchingReg: 0\n"
    "    matchingLength: 2\n"
    "    matchingValue: X2\n";

const DefectCase kDefects[] = {
    // Definition keys: missing (found at the definition) or not convertible (at the value).
    {"IdentifierMissing", kDefs, "  - identifier: M1", "  - identity: M1", 2, kError,
     "\"identifier\" is missing"},
    {"IdentifierNull", kDefs, "identifier: M1", "identifier: ~", 2, kError, "not a text"},
    {"ManufacturerMissing", kDefs, "    manufacturer: Acme\n", "", 2, kError,
     "\"manufacturer\" is missing"},
    {"ModelIsAList", kDefs, "model: X1", "model: [X1]", 4, kError, "\"model\" is a list"},
    {"PortsMissing", kDefs, "    supportedInterfaces: [/dev/ttyUSB0]\n", "", 2, kError,
     "\"supportedInterfaces\" is missing"},
    {"PortsASingleValue", kDefs, "[/dev/ttyUSB0]", "/dev/ttyUSB0", 6, kError, "not a list"},
    {"PortNotAText", kDefs, "[/dev/ttyUSB0]", "[{a: b}]", 6, kError, "not a text"},
    {"PortsEmpty", kDefs, "[/dev/ttyUSB0]", "[]", 6, kWarning, "empty"},
    // A port that is there but no serial line; a missing one (/dev/ttyUSB0) is no finding.
    {"PortIsNoSerialLine", kDefs, "[/dev/ttyUSB0]", "[/dev/ttyUSB0, /dev/null]", 6, kWarning,
     "\"supportedInterfaces\" holds \"/dev/null\", which discovery does not open: Not a serial "
     "line: character device 1:3 of no terminal driver"},
    {"PortIsAFolder", kDefs, "[/dev/ttyUSB0]", "[/]", 6, kWarning,
     "which discovery does not open: Is a directory"},
    {"BaudRateNotANumber", kDefs, "[9600]", "[fast]", 7, kError, "not a baud rate"},
    {"BaudRatesMissing", kDefs, "    baudRates: [9600]\n", "", 2, kError,
     "\"baudRates\" is missing"},
    {"SlaveRangeOneValue", kDefs, "[1, 5]", "[1]", 8, kError, "two slave addresses"},
    {"SlaveRangeNotAnInteger", kDefs, "[1, 5]", "[1, x]", 8, kError, "not an integer"},
    {"SlaveRangeBackwards", kDefs, "[1, 5]", "[5, 1]", 8, kWarning, "probes no address"},
    {"SlaveRangeMissing", kDefs, "    slaveIdRange: [1, 5]\n", "", 2, kError,
     "\"slaveIdRange\" is missing"},
    {"ParityAWord", kDefs, "parity: N", "parity: None", 9, kError, "not one character"},
    {"ParityUnknownLetter", kDefs, "parity: N", "parity: X", 9, kError, "not N, E or O"},
    {"DataBitsNotAnInteger", kDefs, "dataBits: 8", "dataBits: eight", 10, kError, "not an integer"},
    {"StopBitsTwoCharacters", kDefs, "stopBits: 1", "stopBits: 12", 11, kError,
     "not one character"},
    {"StopBitsNeitherOneNorTwo", kDefs, "stopBits: 1", "stopBits: 3", 11, kWarning,
     "neither 1 nor 2"},
    {"MatchingRegNotANumber", kDefs, "matchingReg: 0", "matchingReg: abc", 12, kError,
     "not an unsigned integer"},
    {"MatchingLengthZero", kDefs, "matchingLength: 2", "matchingLength: 0", 13, kError,
     "outside 1 to 125"},
    {"MatchingLength126", kDefs, "matchingLength: 2", "matchingLength: 126", 13, kError,
     "outside 1 to 125"},
    {"MatchingLengthNotANumber", kDefs, "matchingLength: 2", "matchingLength: two", 13, kError,
     "not an integer"},
    {"MatchingValueMissing", kDefs, "    matchingValue: X1\n", "", 2, kError,
     "\"matchingValue\" is missing"},
    {"MatchingValueLongerThanTheRead", kDefs, "matchingValue: X1", "matchingValue: X1X", 14,
     kWarning, "never matches"},
    {"IdentifierShadowed", kDefs, "    matchingValue: X1\n", kSecondDefinition, 15, kWarning,
     ":2:17; getCurrentData and setExportLimit use that definition"},

    // Datapoint lists: the root and the blocks.
    {"DataPointsMissing", kDp, "DataPoints:", "Blocks:", 1, kError, "\"DataPoints\" is missing"},
    {"DataPointsEmpty", kDp, "", "DataPoints: []\n", 1, kWarning, "nothing to read"},
    {"ListNotAMapping", kDp, "", "- a\n", 1, kError, "not a mapping"},
    {"BlockNotAMapping", kDp, "", "DataPoints:\n  - 5\n", 2, kError, "not a mapping"},
    {"EndEqualsStart", kDp, "end: 4", "end: 0", 3, kError, "not greater than \"start\""},
    {"EndBelowStart", kDp, "end: 4", "end: -3", 3, kError, "not greater than \"start\""},
    {"BlockOf126Registers", kDp, "end: 4", "end: 126", 2, kError, "more than the 125"},
    {"StartNotAnInteger", kDp, "start: 0", "start: zero", 2, kError, "not an integer"},
    {"FieldsMissing", kDp, "    fields:\n", "    entries:\n", 2, kError, "\"fields\" is missing"},

    // Field entries.
    {"UnknownMappedType", kDp, "      - type: uint16\n        gain: 1\n",
     "      - type: real32\n        gain: 1\n", 5, kError, "type \"real32\" is unknown"},
    {"UnknownSkippedType", kDp,
     "      - type: uint16\n        gain: 1\n        mapping: {names: [a]}\n",
     "      - type: word\n", 5, kError, "type \"word\" is unknown"},
    {"TypeMissing", kDp, "      - type: string\n", "      - kind: string\n", 13, kError,
     "\"type\" is missing"},
    {"FieldsRunPastTheBlock", kDp, "quantity: 2", "quantity: 3", 13, kError,
     "the fields use 5 registers up to here, but the block holds 4"},
    {"QuantityNegative", kDp, "quantity: 2", "quantity: -1", 14, kError, "negative"},
    {"QuantityNotAnInteger", kDp, "quantity: 2", "quantity: two", 14, kError, "not an integer"},
    {"NamesNotAList", kDp, "{names: [a]}", "{names: a}", 7, kError, "not a list of texts"},
    {"NameNotAText", kDp, "{names: [a]}", "{names: [[a]]}", 7, kError, "not a text"},
    {"GainMissing", kDp, "        gain: 1\n        mapping: {names: [a]}\n",
     "        mapping: {names: [a]}\n", 5, kError, "\"gain\" is missing"},
    {"GainNotANumber", kDp, "        gain: 1\n        mapping: {names: [a]}\n",
     "        gain: one\n        mapping: {names: [a]}\n", 6, kError, "not a real number"},
    {"MappingNotAMapping", kDp, "mapping: {names: [s]}", "mapping: [s]", 15, kError,
     "\"mapping\" is a list, not a mapping"},
    {"SumWithoutAddressList", kDp, "      - type: string\n        quantity: 2\n",
     "      - type: sumint16\n        gain: 1\n", 13, kError, "\"address\" is missing"},

    // The export limit entry.
    {"LimitAddressMissing", kDp, "        address: 1\n", "", 8, kError, "\"address\" is missing"},
    {"LimitAddressNotAnInteger", kDp, "address: 1", "address: [1]", 9, kError, "not an integer"},
    {"LimitAddressBeyondTheRegisters", kDp, "address: 1", "address: 70000", 9, kError,
     "outside 0 to 65535"},
    {"LimitAddressNotItsPosition", kDp, "address: 1", "address: 2", 9, kError,
     "\"address\" is 2, but the entry's position in its block is register 1"},
    {"LimitAddressInAModelBlock", kDp, "  - start: 0\n", "  - model: 123\n    start: 0\n", 10,
     kError, "a write field of a model block (model 123) takes no \"address\""},
    {"ModelNoSunSpecId", kDp, "  - start: 0\n", "  - model: 65535\n    start: 0\n", 2, kError,
     "\"model\" 65535 is no SunSpec model ID (1 to 65534)"},
    {"NegativeInvalidValue", kDp, "        gain: 1\n        mapping: {names: [a]}\n",
     "        gain: 1\n        invalidValue: -32768\n        mapping: {names: [a]}\n", 7, kError,
     "\"invalidValue\" -32768 is negative; raw values are unsigned: write 0x8000 (32768)"},
    {"ScaleFactorOfAnotherBlock", kDp, "        mapping: {names: [s]}\n",
     "        mapping: {names: [s]}\n  - start: 10\n    end: 11\n    fields:\n"
     "      - {type: uint16, gain: 1, scaleFactor: a, mapping: {names: [b]}}\n",
     19, kError, "no field of the block has; it is a field of block 0"},
    {"LimitTypeNotWritable", kDp, "      - type: uint16\n        address",
     "      - type: int16\n        address", 8, kError, "cannot be written"},
    {"LimitUnitMissing", kDp, "        unit: percent\n", "", 8, kError, "\"unit\" is missing"},
    {"LimitUnitUnknown", kDp, "unit: percent", "unit: kW", 10, kError, "neither percent nor W"},
    {"LimitGainMissing", kDp, "        unit: percent\n        gain: 1\n", "        unit: percent\n",
     8, kError, "\"gain\" is missing"},
    {"LimitGainZero", kDp, "        unit: percent\n        gain: 1\n",
     "        unit: percent\n        gain: 0\n", 11, kError, "gives no register value"},
    {"LimitWriteNotAText", kDp, "write: exportLimit", "write: [exportLimit]", 12, kError,
     "\"write\" is a list"},
    {"SecondLimitInABlock", kDp,
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "      - type: uint32\n        address: 2\n        unit: W\n        gain: 1\n"
     "        mapping: {write: exportLimit}\n",
     13, kWarning, "never written"},
    // The keys of the register formats.
    {"RegisterTypeUnknown", kDp, "    end: 4\n", "    end: 4\n    registerType: coil\n", 4, kError,
     "neither holding nor input"},
    {"WordOrderUnknown", kDp, "        gain: 1\n        mapping: {names: [a]}\n",
     "        gain: 1\n        wordOrder: middle\n        mapping: {names: [a]}\n", 7, kError,
     "\"wordOrder\" is \"middle\", neither big nor little"},
    {"ByteOrderNotAText", kDp, "        gain: 1\n        mapping: {names: [a]}\n",
     "        gain: 1\n        byteOrder: [little]\n        mapping: {names: [a]}\n", 7, kError,
     "\"byteOrder\" is a list"},
    {"ScaleFactorNamesNoField", kDp, "        gain: 1\n        mapping: {names: [a]}\n",
     "        gain: 1\n        scaleFactor: nope\n        mapping: {names: [a]}\n", 7, kError,
     "which no field of the block has"},
    {"ScaleFactorOfTheWrongType", kDp, "        gain: 1\n        mapping: {names: [a]}\n",
     "        gain: 1\n        scaleFactor: limit\n        mapping: {names: [a]}\n", 7, kError,
     "a field of type \"uint16\"; a scale factor is a sunssf or int16 field"},
    {"Uint64PastTheBlock", kDp, "      - type: string\n        quantity: 2\n",
     "      - type: uint64\n", 13, kError,
     "the fields use 6 registers up to here, but the block holds 4"},
    {"InvalidValueWiderThanTheField", kDp, "        gain: 1\n        mapping: {names: [a]}\n",
     "        gain: 1\n        invalidValue: 0x10000\n        mapping: {names: [a]}\n", 7, kError,
     "wider than the field"},
    {"InvalidValueNotANumber", kDp, "        gain: 1\n        mapping: {names: [a]}\n",
     "        gain: 1\n        invalidValue: none\n        mapping: {names: [a]}\n", 7, kError,
     "not an unsigned integer"},
    {"InvalidValueOfAText", kDp, "        quantity: 2\n",
     "        quantity: 2\n        invalidValue: 0\n", 15, kError, "no meaning for a text"},
    {"OffsetNotANumber", kDp, "        gain: 1\n        mapping: {names: [a]}\n",
     "        gain: 1\n        offset: warm\n        mapping: {names: [a]}\n", 7, kError,
     "\"offset\" is \"warm\", not a real"},
    {"LimitScaleFactorNamesNoField", kDp, "        unit: percent\n",
     "        unit: percent\n        scaleFactor: nope\n", 11, kError,
     "which no field of the block has"},
    // The entries written with the export limit: the enable switch and the revert time.
    {"EnableValueNotAnInteger", kDp,
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "      - type: uint16\n        address: 2\n        enableValue: 1.5\n        mapping: {write: "
     "exportLimitEnable}\n      - type: uint16\n",
     15, kError, "\"enableValue\" is \"1.5\", not an integer"},
    {"DisableValueNotAnInteger", kDp,
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "      - type: uint16\n        address: 2\n        disableValue: off\n        mapping: "
     "{write: exportLimitEnable}\n      - type: uint16\n",
     15, kError, "\"disableValue\" is \"off\", not an integer"},
    {"EnableValueDoesNotFit", kDp,
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "      - type: uint16\n        address: 2\n        enableValue: -1\n        mapping: {write: "
     "exportLimitEnable}\n      - type: uint16\n",
     15, kError, "does not fit the register (uint16 takes 0 to 65535)"},
    {"DisableAtFullNotABoolean", kDp,
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "      - type: uint16\n        address: 2\n        disableAtFull: sometimes\n        mapping: "
     "{write: exportLimitEnable}\n      - type: uint16\n",
     15, kError, "not true or false"},
    {"EnableOfAPairType", kDp,
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "      - type: uint32\n        address: 2\n        enableValue: 1\n        mapping: {write: "
     "exportLimitEnable}\n",
     13, kError, "cannot be written here; it is uint16 or int16"},
    {"RevertOfASignedType", kDp,
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "      - type: int16\n        address: 2\n        defaultSeconds: 60\n        mapping: "
     "{write: exportLimitRevertSeconds}\n      - type: uint16\n",
     13, kError, "cannot be written here; it is uint16 or uint32"},
    {"RevertDefaultSecondsNotAnInteger", kDp,
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "      - type: uint16\n        address: 2\n        defaultSeconds: 1m\n        mapping: "
     "{write: exportLimitRevertSeconds}\n      - type: uint16\n",
     15, kError, "\"defaultSeconds\" is \"1m\", not an integer"},
    {"RevertDefaultSecondsNegative", kDp,
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "      - type: uint16\n        address: 2\n        defaultSeconds: -5\n        mapping: "
     "{write: exportLimitRevertSeconds}\n      - type: uint16\n",
     15, kError, "\"defaultSeconds\" is negative"},
    {"RevertGainZero", kDp,
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "      - type: uint16\n        address: 2\n        gain: 0\n        mapping: {write: "
     "exportLimitRevertSeconds}\n      - type: uint16\n",
     15, kError, "gives no register value"},
    {"RevertAddressMissing", kDp,
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "      - type: uint16\n        mapping: {write: exportLimitRevertSeconds}\n      - type: "
     "uint16\n",
     13, kError, "\"address\" is missing"},
    {"SecondEnableInABlock", kDp,
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "      - type: uint16\n        address: 2\n        enableValue: 1\n        mapping: {write: "
     "exportLimitEnable}\n      - type: uint16\n        address: 3\n        mapping: {write: "
     "exportLimitEnable}\n",
     17, kWarning, "a second \"exportLimitEnable\" entry in this block is never written"},
    {"EnableWithoutALimit", kDp, "write: exportLimit}", "write: exportLimitEnable}", 8, kError,
     "\"write: exportLimitEnable\" is never written: its block has no \"write: exportLimit\" "
     "entry"},
    {"RevertWithoutALimit", kDp, "write: exportLimit}", "write: exportLimitRevertSeconds}", 8,
     kError, "\"write: exportLimitRevertSeconds\" is never written"},
    {"VerifyOnAnotherField", kDp, "        gain: 1\n        mapping: {names: [a]}\n",
     "        gain: 1\n        verify: true\n        mapping: {names: [a]}\n", 7, kError,
     "\"verify\" is only for the export limit entry"},
    {"VerifyNotABoolean", kDp, "        unit: percent\n",
     "        unit: percent\n        verify: often\n", 11, kError,
     "\"verify\" is \"often\", not true or false"},
    {"MatchingWordOutOfRange", kDefs, "    matchingValue: X1\n",
     "    matchingValue: X1\n    matchingWords: [1, 65536]\n", 15, kError,
     "not a register value from 0 to 65535"},
    {"MatchingWordsLongerThanTheRead", kDefs, "    matchingValue: X1\n",
     "    matchingValue: X1\n    matchingWords: [1, 2, 3]\n", 15, kWarning, "never matches"},
    {"MatchingRegTypeUnknown", kDefs, "    matchingValue: X1\n",
     "    matchingValue: X1\n    matchingRegType: coil\n", 15, kError, "neither holding nor input"},
    {"MatchingEncodingUnknown", kDefs, "    matchingValue: X1\n",
     "    matchingValue: X1\n    matchingEncoding: high\n", 15, kError, "neither low nor packed"},
};

INSTANTIATE_TEST_SUITE_P(Table, CatalogueDefect, testing::ValuesIn(kDefects),
                         [](const testing::TestParamInfo<DefectCase>& item) {
                             return std::string(item.param.name);
                         });

// Spellings and limits that the operations accept are no defect.
struct CleanCase {
    // The same edit as in a DefectCase but with nothing to expect, as the result is the same for
    // all rows: no finding.
    const char* name;
    In file;
    const char* from;
    const char* to;
};

// Each parameter type needs its own overload; the one for DefectCase does not apply to this type.
void PrintTo(const CleanCase& c, std::ostream* os) {
    *os << c.name;
}

class CleanCatalogue : public testing::TestWithParam<CleanCase> {};

// The counterpart of the defect test: it guards against a check that is stricter than the
// operations. Many rows sit on the inner side of an edge whose outer side is in the defect table,
// such as 125 registers here and 126 there.
TEST_P(CleanCatalogue, HasNoFinding) {
    const CleanCase& c = GetParam();
    // Wraps the edit so that edited() can be used again with its check for one occurrence. Line,
    // severity and message are fillers that nothing reads.
    const DefectCase edit{c.name, c.file, c.from, c.to, 0, kError, ""};
    const bool inDefinitions = c.file == In::kDefinitionFile;
    const CatalogueFolders folders(inDefinitions ? edited(kDefinitions, edit) : kDefinitions,
                                   inDefinitions ? kList : edited(kList, edit));
    const CheckOutcome outcome = folders.check();
    EXPECT_TRUE(outcome.loaded);
    EXPECT_TRUE(outcome.findings.empty()) << describe(outcome.findings);
    // No findings would also be the result if nothing had been read. The two counts rule that out:
    // one definition and one list did go through the check.
    EXPECT_EQ(outcome.definitions, 1u);
    EXPECT_EQ(outcome.dataPointLists, 1u);
}

// AsWritten takes a pointer into kDefinitions while this table is being built. That works because
// objects in one source file are initialised in the order of their definitions, so the string has
// to stay above the table. The registers still add up in the rows that swap entries: reserved32
// takes the 2 of the two uint16 it replaces, a sum takes none (0 + 1 + 1 + 2 = 4), and the added
// sunssf raises the end to 5 and the limit's address to 2. Registers left unused are no defect, as
// the block with end 125 shows.
const CleanCase kClean[] = {
    {"AsWritten", kDefs, "", kDefinitions.c_str()},
    {"HexadecimalProbeRegister", kDefs, "matchingReg: 0", "matchingReg: 0x9C40"},
    {"ProbeOf125Registers", kDefs, "matchingLength: 2", "matchingLength: 125"},
    {"QuotedBaudRate", kDefs, "[9600]", "[\"19200\"]"},
    {"OneAddress", kDefs, "[1, 5]", "[5, 5]"},
    {"BlockOf125Registers", kDp, "end: 4", "end: 125"},
    {"InfiniteGain", kDp, "        gain: 1\n        mapping: {names: [a]}\n",
     "        gain: .inf\n        mapping: {names: [a]}\n"},
    {"FieldWithoutNamesNeedsNoGain", kDp, "        gain: 1\n        mapping: {names: [a]}\n",
     "        mapping: {names: []}\n"},
    {"SumAndItsParts", kDp,
     "      - type: uint16\n        gain: 1\n        mapping: {names: [a]}\n",
     "      - type: sumint16\n        address: [0]\n        gain: 1\n        mapping: {names: "
     "[t]}\n      - type: int16\n        gain: 1\n        mapping: {names: [a]}\n"},
    {"UnmappedPairSkipsTwo", kDp,
     "      - type: uint16\n        gain: 1\n        mapping: {names: [a]}\n      - type: uint16\n"
     "        address: 1\n        unit: percent\n        gain: 1\n"
     "        mapping: {names: [limit], write: exportLimit}\n",
     "      - type: reserved32\n"},
    {"NewTypesNeedNoGain", kDp,
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "      - type: float32\n        wordOrder: little\n        byteOrder: big\n"
     "        invalidValue: [0xFFFFFFFF, 0x7FC00000]\n        offset: -1.5\n"
     "        mapping: {names: [s]}\n"},
    {"ScaleFactorAfterItsValue", kDp,
     "    end: 4\n    fields:\n      - type: uint16\n        gain: 1\n        mapping: {names: "
     "[a]}\n      - type: uint16\n        address: 1\n",
     "    end: 5\n    fields:\n      - type: uint16\n        gain: 1\n        scaleFactor: a_sf\n"
     "        mapping: {names: [a]}\n      - type: sunssf\n        mapping: {names: [a_sf]}\n"
     "      - type: uint16\n        address: 2\n"},
    {"PackedProbeTextHasTwoCharactersARegister", kDefs, "matchingValue: X1",
     "matchingValue: X1X1\n    matchingEncoding: packed"},
    {"InputRegisterBlock", kDp, "    end: 4\n", "    end: 4\n    registerType: input\n"},
    {"MatchingWordsInsteadOfValue", kDefs, "    matchingValue: X1\n",
     "    matchingWords: [1, 65535]\n    matchingEncoding: packed\n    matchingRegType: input\n"},
    {"ScaledLimitWithItsFactor", kDp,
     "        unit: percent\n        gain: 1\n        mapping: {names: [limit], write: "
     "exportLimit}\n"
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "        unit: percent\n        gain: 1\n        scaleFactor: sf\n        byteOrder: little\n"
     "        mapping: {names: [limit], write: exportLimit}\n"
     "      - type: int16\n        gain: 1\n        mapping: {names: [sf]}\n"},
    {"LimitWithEnableRevertTimeAndReadBack", kDp,
     "        unit: percent\n        gain: 1\n        mapping: {names: [limit], write: "
     "exportLimit}\n"
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "        unit: percent\n        gain: 1\n        verify: true\n        mapping: {names: "
     "[limit], write: exportLimit}\n"
     "      - {type: int16, address: 2, gain: 1, enableValue: -1, disableValue: 0, disableAtFull: "
     "true, mapping: {names: [on], write: exportLimitEnable}}\n"
     "      - {type: uint16, address: 3, gain: 0.001, defaultSeconds: 60, mapping: {write: "
     "exportLimitRevertSeconds}}\n"},
    {"VerifyFalseElsewhere", kDp, "        gain: 1\n        mapping: {names: [a]}\n",
     "        gain: 1\n        verify: false\n        mapping: {names: [a]}\n"},
    {"WattLimitPair", kDp,
     "      - type: string\n        quantity: 2\n        mapping: {names: [s]}\n",
     "      - type: uint16\n      - type: uint16\n"},
};

// The prefix Table can be used again because it only has to be unique within one suite.
INSTANTIATE_TEST_SUITE_P(Table, CleanCatalogue, testing::ValuesIn(kClean),
                         [](const testing::TestParamInfo<CleanCase>& item) {
                             return std::string(item.param.name);
                         });

// Two definitions name the same list, and its one defect must not be reported once for each of
// them. The count of lists is likewise of different lists, 1, and not of references to them, 2.
TEST(CatalogueCheck, SharedListIsCheckedOnce) {
    // The clean text ends with a line break, so the appended entry becomes a second item of
    // DeviceList. Its identifier is M2, since a second M1 would add the warning about a shadowed
    // definition and spoil the count of one finding.
    const std::string twoDefinitions =
        kDefinitions +
        "  - {identifier: M2, manufacturer: Acme, model: X2, dataPointList: list,\n"
        "     supportedInterfaces: [/dev/ttyUSB1], baudRates: [9600],\n"
        "     slaveIdRange: [1, 5], parity: N, dataBits: 8, stopBits: 1,\n"
        "     matchingReg: 0, matchingLength: 2, matchingValue: X2}\n";
    // The edit sets the end to 0, equal to the start, a defect that belongs to the list alone and
    // has nothing to do with which definition leads to it.
    const CatalogueFolders folders(twoDefinitions,
                                   edited(kList, {"", kDp, "end: 4", "end: 0", 0, kError, ""}));
    const CheckOutcome outcome = folders.check();
    ASSERT_EQ(outcome.findings.size(), 1u) << describe(outcome.findings);
    EXPECT_EQ(outcome.findings[0].file, folders.listFile());
    EXPECT_EQ(outcome.definitions, 2u);
    EXPECT_EQ(outcome.dataPointLists, 1u);
}

// One run reports every defect: several in one definition, in one block (past a field whose
// width cannot be told, the overrun of the fields that can be measured), in a block too large
// for a request, and in a file whose list is not found, with the places searched.
struct Expected {
    // The test puts the temporary folder and a slash in front before it compares, as that path
    // differs from run to run.
    const char* file;  // under the catalogue's folder
    int line;
    // Counted from 1, at the first character of the value or entry concerned. In "    parity: X"
    // four spaces, the key, the colon and a space fill columns 1 to 12, so the value is at 13.
    int column;
    Severity severity;
    // May hold the placeholder DIR, which the test replaces with the path of the temporary folder.
    const char* message;  // a part of the finding's message
};

// In the first block the widths that are known are 1 for uint16, 2 for uint32 and 2 for the
// string, so at least 5 registers of 4 are used although float23 cannot be measured. The second
// block spans 230 - 100 = 130 registers, more than a request can hold, and its string of 131 still
// runs past those 130. So neither an unknown type nor an oversized block may end the examination
// of the rest.
const char* kTwoBlocks =
    "DataPoints:\n"                     // 1
    "  - start: 0\n"                    // 2
    "    end: 4\n"                      // 3
    "    fields:\n"                     // 4
    "      - type: uint16\n"            // 5
    "        gain: one\n"               // 6
    "        mapping: {names: [a]}\n"   // 7
    "      - type: float23\n"           // 8
    "        mapping: {names: [b]}\n"   // 9
    "      - type: uint32\n"            // 10
    "        gain: 1\n"                 // 11
    "        mapping: {names: [c]}\n"   // 12
    "      - type: string\n"            // 13
    "        quantity: 2\n"             // 14
    "        mapping: {names: [s]}\n"   // 15
    "  - start: 100\n"                  // 16
    "    end: 230\n"                    // 17
    "    fields:\n"                     // 18
    "      - type: string\n"            // 19
    "        quantity: 131\n"           // 20
    "        mapping: {names: [t]}\n";  // 21

// The list name leads nowhere, which stops the loading, and the stop bits are wrong as well. Both
// have to be reported, so the remaining keys are examined in spite of the failure. The identifier
// M2 keeps clear of the M1 in the other file, which would otherwise add a finding.
const char* kMisnamedList =
    "DeviceList:\n"
    "  - {identifier: M2, manufacturer: Acme, model: X2, dataPointList: gone,\n"
    "     supportedInterfaces: [/dev/ttyUSB1], baudRates: [9600], slaveIdRange: [1, 5],\n"
    "     parity: N, dataBits: 8, stopBits: 3, matchingReg: 0, matchingLength: 2,\n"
    "     matchingValue: X2}\n";

// Blocks and fields are counted from 0 in the messages: "field 3" is the string, the fourth entry
// of the first block, and "block 1" is the second block. The places searched are expected in the
// order in which the test passes the folders, including one that was never created.
const Expected kEveryDefect[] = {
    {"devices.d/a.yaml", 9, 13, kError, "\"parity\" is not N, E or O"},
    {"devices.d/a.yaml", 13, 21, kError, "\"matchingLength\" is 0, outside 1 to 125"},
    {"devices.d/b.yaml", 2, 68, kError,
     "Unable to find datapoint list: gone (the service does not start); searched for gone.yaml "
     "in DIR/datapoints.d/, DIR/more.d/"},
    {"devices.d/b.yaml", 4, 40, kWarning, "\"stopBits\" is neither 1 nor 2"},
    {"datapoints.d/list.yaml", 6, 15, kError, "\"gain\" is \"one\", not a real number"},
    {"datapoints.d/list.yaml", 8, 15, kError, "type \"float23\" is unknown"},
    {"datapoints.d/list.yaml", 13, 9, kError,
     "field 3: the fields use at least 5 registers up to here (without the entry whose width "
     "cannot be told), but the block holds 4"},
    {"datapoints.d/list.yaml", 16, 5, kError, "block 1 spans 130 registers, more than the 125"},
    {"datapoints.d/list.yaml", 19, 9, kError,
     "the fields use 131 registers up to here, but the block holds 130"},
};

// Unlike edited() it replaces all occurrences and returns the text unchanged when there is none.
// The text searched for must not be empty, since an empty one matches at each position and the
// loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that itself contains the text
    // searched for is not replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Spreads nine defects over three files, one of which stops the loading, and expects all nine from
// a single call.
TEST(CatalogueCheck, ReportsEveryDefectOfEveryBlockAndFileInOneRun) {
    TempDir dir;
    // This definition names the list "list" and so leads the check to the file with the two bad
    // blocks. The file b.yaml names a list that does not exist and could not do that.
    dir.write("devices.d/a.yaml", replaced(replaced(kDefinitions, "parity: N", "parity: X"),
                                           "matchingLength: 2", "matchingLength: 0"));
    dir.write("devices.d/b.yaml", kMisnamedList);
    dir.write("datapoints.d/list.yaml", kTwoBlocks);
    testing::internal::CaptureStdout();
    // The folder more.d is not created. It is passed so that the error about the missing list has
    // to name more than one place.
    const CheckOutcome outcome = catalogue::checkFolders(
        {dir.path() + "/devices.d"}, {dir.path() + "/datapoints.d/", dir.path() + "/more.d/"});
    testing::internal::GetCapturedStdout();
    // Caused by b.yaml alone: the defects in a.yaml and in the list are of a kind that the defect
    // table shows to load.
    EXPECT_FALSE(outcome.loaded);
    const std::string all = describe(outcome.findings);
    // Together with the loop below this proves an exact match: as many findings as rows, and each
    // row found. It does not end the test on a mismatch, so the loop can still name the rows that
    // are missing.
    EXPECT_EQ(outcome.findings.size(), std::size(kEveryDefect)) << all;
    for (const Expected& expected : kEveryDefect) {
        const std::string file = dir.path() + "/" + expected.file;
        const std::string message = replaced(expected.message, "DIR", dir.path());
        // Searches the whole result for each row, so the order of the findings is left open. All
        // five properties have to agree in the same finding; a right message at a wrong column
        // does not count.
        const auto found = std::find_if(
            outcome.findings.begin(), outcome.findings.end(), [&](const Finding& finding) {
                return finding.file == file && finding.line == expected.line &&
                       finding.column == expected.column && finding.severity == expected.severity &&
                       finding.message.find(message) != std::string::npos;
            });
        EXPECT_NE(found, outcome.findings.end()) << expected.file << ":" << expected.line << ":"
                                                 << expected.column << " " << message << "\n"
                                                 << all;
    }
}

// What each folder gave: the definition folders' files, then the lists of each place.
TEST(CatalogueCheck, AccountsForEveryFolderRead) {
    // Sets up one folder for each outcome: definitions read, definitions folder absent, list
    // found, list present but already found elsewhere, and list folder absent.
    TempDir dir;
    dir.write("devices.d/a.yaml", kDefinitions);
    // Has no .yaml ending and must not appear among the files of its folder.
    dir.write("devices.d/notes.txt", "not a definition file\n");
    dir.write("datapoints.d/list.yaml", kList);
    dir.write("other.d/list.yaml", kList);  // the first place has it, so this one is not read
    testing::internal::CaptureStdout();
    const CheckOutcome outcome = catalogue::checkFolders(
        {dir.path() + "/devices.d", dir.path() + "/none.d"},
        {dir.path() + "/datapoints.d/", dir.path() + "/other.d/", dir.path() + "/gone.d/"});
    testing::internal::GetCapturedStdout();
    using Kind = catalogue::FolderAccount::Kind;
    // Holds the members to compare, so the expected result can be written as a table.
    struct Row {
        Kind kind;
        std::string folder;
        bool exists;
        std::vector<std::string> files;
    };
    // Definition folders come first, then the list places, each group in the order passed, and the
    // folder text is kept as passed, closing slash included. An absent folder still gets its row.
    // Having no files can thus mean two things that only "exists" tells apart: other.d is there
    // but was not needed, gone.d is not there.
    const std::vector<Row> expected{
        {Kind::kDefinitions, dir.path() + "/devices.d", true, {"a.yaml"}},
        {Kind::kDefinitions, dir.path() + "/none.d", false, {}},
        {Kind::kDataPoints, dir.path() + "/datapoints.d/", true, {"list.yaml"}},
        {Kind::kDataPoints, dir.path() + "/other.d/", true, {}},
        {Kind::kDataPoints, dir.path() + "/gone.d/", false, {}},
    };
    // Has to hold before the loop, which uses one index for both sequences.
    ASSERT_EQ(outcome.folders.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Adds the folder to the messages of the comparisons below, as an index alone would not
        // tell which row differs.
        SCOPED_TRACE(expected[i].folder);
        EXPECT_EQ(outcome.folders[i].kind, expected[i].kind);
        EXPECT_EQ(outcome.folders[i].folder, expected[i].folder);
        EXPECT_EQ(outcome.folders[i].exists, expected[i].exists);
        EXPECT_EQ(outcome.folders[i].files, expected[i].files);
    }
}

// A catalogue without a definition loads, and the service would serve nothing: one warning
// without a position. A catalogue that does not load has its own error instead.
struct EmptyCase {
    const char* name;
    const char* definitionFile;  // nullptr: no definition folder at all
    // Also selects what the single finding has to be: the warning about an empty catalogue when
    // true, an error when false.
    bool loaded;
};

void PrintTo(const EmptyCase& c, std::ostream* os) {
    *os << c.name;
}

// Separate from the defect suite because these rows replace the definition file altogether and may
// leave it out.
class EmptyCatalogue : public testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyCatalogue, IsOneWarning) {
    const EmptyCase& c = GetParam();
    TempDir dir;
    // Without the write the temporary folder stays empty, so there is neither a definition folder
    // nor a list folder. That too counts as a catalogue that loads.
    if (c.definitionFile != nullptr) {
        dir.write("devices.d/a.yaml", c.definitionFile);
    }
    const CheckOutcome outcome = test::checkFoldersOf(dir);
    EXPECT_EQ(outcome.loaded, c.loaded);
    // Holds for the file that does not parse as well: nothing of it is counted as a definition.
    EXPECT_EQ(outcome.definitions, 0u);
    ASSERT_EQ(outcome.findings.size(), 1u) << describe(outcome.findings);
    const Finding& finding = outcome.findings[0];
    // The whole line is compared, so this also proves that the warning carries no file, line or
    // column: it starts directly with the severity. For a catalogue that does not load, the error
    // must stand alone, without the warning about emptiness beside it.
    if (c.loaded) {
        EXPECT_EQ(catalogue::formatFinding(finding),
                  "warning: the catalogue has no device definition, so the service would start "
                  "with nothing to discover or read");
    } else {
        EXPECT_EQ(finding.severity, Severity::Error);
    }
}

// A file without the key, a key with an empty list and a key with no value, which YAML reads as
// null, all come to the same: no definitions and no error. The last row leaves a bracket open, so
// the file is no valid YAML and does not load.
const EmptyCase kEmpty[] = {
    {"NoFolder", nullptr, true},
    {"FileWithoutDeviceList", "Models: [a]\n", true},
    {"EmptyDeviceList", "DeviceList: []\n", true},
    {"NullDeviceList", "DeviceList:\n", true},
    {"FileThatDoesNotParse", "DeviceList: [\n", false},
};

INSTANTIATE_TEST_SUITE_P(Table, EmptyCatalogue, testing::ValuesIn(kEmpty),
                         [](const testing::TestParamInfo<EmptyCase>& item) {
                             return std::string(item.param.name);
                         });

// Fixes the text of a line: file, line, column, severity and message, joined by colons. The second
// formatter changes only the severity word, so an error is written as a warning with the same
// position and message; the startup test below sees this form on standard error.
TEST(CatalogueCheck, FindingLineNamesFilePositionAndSeverity) {
    const Finding error{"./devices.d/a.yaml", 9, 13, Severity::Error, "bad parity"};
    const Finding warning{"./devices.d/a.yaml", 8, 19, Severity::Warning, "backwards"};
    EXPECT_EQ(catalogue::formatFinding(error), "./devices.d/a.yaml:9:13: error: bad parity");
    EXPECT_EQ(catalogue::formatFinding(warning), "./devices.d/a.yaml:8:19: warning: backwards");
    EXPECT_EQ(catalogue::formatAsWarning(error), "./devices.d/a.yaml:9:13: warning: bad parity");
}

// What stops the service is reported as one error, at the place that caused it (the check goes
// on past it: the definitions' missing keys are reported beside it).
struct LoadCase {
    const char* name;
    // The whole definition file. It names just the keys that a row needs, so further findings
    // about missing keys are expected and have to be ignored by the test.
    const char* definitions;
    bool inListFile;  // the error stands in the datapoint list file, else in the definitions
    int line;
    // A part of the message, as in the defect table.
    const char* message;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

// Apart from the defect suite, since here the loading has to fail and the result may hold more
// than the one finding looked for.
class CatalogueLoadFailure : public testing::TestWithParam<LoadCase> {};

// The list file has an open bracket in each row, but only ListFileSyntax has a definition that
// names it. In the other rows its error would count as a second stop, so they also show that a
// list nobody names does not stop the service.
TEST_P(CatalogueLoadFailure, IsOneErrorAtItsPlace) {
    const LoadCase& c = GetParam();
    const CatalogueFolders folders(c.definitions, "DataPoints: [unclosed\n");
    const CheckOutcome outcome = folders.check();
    EXPECT_FALSE(outcome.loaded);
    // Errors that stop the service are told apart by the fixed phrase in their message. Severity
    // would not do, because a missing key is an error too. Changing that phrase in the check makes
    // this filter come up empty.
    std::vector<Finding> stops;
    for (const auto& finding : outcome.findings) {
        if (finding.message.find("(the service does not start)") != std::string::npos) {
            stops.push_back(finding);
        }
    }
    // Has to end the test on a mismatch, as the lines below read element 0. The failure text lists
    // all findings, not just the filtered ones, so a stop with a different wording can be seen.
    ASSERT_EQ(stops.size(), 1u) << describe(outcome.findings);
    EXPECT_EQ(stops[0].file, c.inListFile ? folders.listFile() : folders.definitionFile());
    EXPECT_EQ(stops[0].line, c.line);
    EXPECT_EQ(stops[0].severity, Severity::Error);
    EXPECT_NE(stops[0].message.find(c.message), std::string::npos) << stops[0].message;
}

const LoadCase kLoadFailures[] = {
    {"DefinitionFileSyntax", "DeviceList:\n  - identifier: M1\n    model: [unclosed\n", false, 4,
     "yaml-cpp"},
    {"ListNotFound", "DeviceList:\n  - identifier: M1\n    dataPointList: gone\n", false, 3,
     "Unable to find datapoint list: gone (the service does not start); searched for gone.yaml "
     "in /"},
    {"EntryWithoutListName", "DeviceList:\n  - identifier: M1\n", false, 2,
     "no text \"dataPointList\""},
    {"ListFileSyntax", "DeviceList:\n  - dataPointList: list\n", true, 2, "yaml-cpp"},
};

INSTANTIATE_TEST_SUITE_P(Table, CatalogueLoadFailure, testing::ValuesIn(kLoadFailures),
                         [](const testing::TestParamInfo<LoadCase>& item) {
                             return std::string(item.param.name);
                         });

// The service prints every finding as a warning line on standard error and starts as before.
class StartupWarnings : public ServiceFixture {};

// Both defects are errors for the check, as the tables above show, yet the service prints them as
// warnings and starts. One sits in the definitions and one in the list, so both kinds of file are
// covered at startup.
TEST_F(StartupWarnings, AreOneLinePerFindingAndTheServiceStarts) {
    // The files are written before start(), because the service examines its catalogue while it
    // starts.
    writeDefinitions("defs.yaml",
                     edited(kDefinitions, {"", kDefs, "parity: N", "parity: X", 0, kError, ""}));
    writeDataPointList("list",
                       edited(kList, {"", kDp, "quantity: 2", "quantity: 3", 0, kError, ""}));
    ServiceProcess& process = start();
    // The service reaches its folders by relative paths, so a finding's line begins with "./" and
    // can be picked out by that.
    const auto warnings = linesStartingWith(process.stderrLines(), "./");
    ASSERT_EQ(warnings.size(), 2u) << process.stderrText();
    // Searching backwards from position 0 can only match at the very beginning, so a result of 0
    // means that the line starts with this text. The rest of the line, the message, is left open.
    EXPECT_EQ(warnings[0].rfind("./devices.d/defs.yaml:9:13: warning: ", 0), 0u) << warnings[0];
    EXPECT_EQ(warnings[1].rfind("./datapoints.d/list.yaml:13:9: warning: ", 0), 0u) << warnings[1];
    // Counts all lines, not just those beginning with "./", so that nothing else is written to
    // standard error either.
    EXPECT_EQ(process.stderrLines().size(), 2u) << process.stderrText();
}

// The counterpart for the texts that the other tests edit: with both files unchanged, standard
// error stays completely empty, so a user with a sound catalogue sees no added output there.
TEST_F(StartupWarnings, AreNoneForACleanCatalogue) {
    writeDefinitions("defs.yaml", kDefinitions);
    writeDataPointList("list", kList);
    ServiceProcess& process = start();
    EXPECT_TRUE(process.stderrLines().empty()) << process.stderrText();
}

}  // namespace
}  // namespace vantrel::test
