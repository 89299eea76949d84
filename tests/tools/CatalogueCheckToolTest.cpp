// vantrel-catalogue-check as an integrator runs it: the findings on standard output as
// FILE:LINE:COLUMN lines and a summary, the exit status, and the folders it reads.

#include "support/ConsoleLines.h"
#include "support/Isolation.h"
#include "support/TempDir.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

namespace vantrel::test {
namespace {

const std::string kChecker = VANTREL_BUILD_DIR "/vantrel-catalogue-check";
const std::string kExamples = VANTREL_SOURCE_DIR "/examples";
// Follows the resolved folder path in the "folder: " line on standard error; the tests compare the
// line as a whole.
const std::string kFolderNote =
    " (the service's working folder: its ./devices.d and ./datapoints.d/ are read there)";

namespace fs = std::filesystem;

const char* kDefinition =
    "DeviceList:\n"
    "  - identifier: M1\n"
    "    manufacturer: Acme\n"
    "    model: X1\n"
    "    dataPointList: list\n"
    "    supportedInterfaces: [/dev/ttyUSB0]\n"
    "    baudRates: [9600]\n"
    "    slaveIdRange: [1, 5]\n"
    "    parity: N\n"
    "    dataBits: 8\n"
    "    stopBits: 1\n"
    "    matchingReg: 0\n"
    "    matchingLength: 2\n"
    "    matchingValue: X1\n";

// Must be written as list.yaml to be found, because the definition asks for the datapoint list
// "list". The value of "end" is at 3:10.
const char* kList =
    "DataPoints:\n"
    "  - start: 0\n"
    "    end: 1\n"
    "    fields:\n"
    "      - type: uint16\n"
    "        gain: 1\n"
    "        mapping: {names: [a]}\n";

// Replaces the first occurrence only. If `from` does not occur, replace() throws
// std::out_of_range, so a test cannot go on with an unchanged text.
std::string with(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

TEST(CatalogueCheckTool, PassesTheExampleCatalogue) {
    TempDir work;
    const ToolRun run = runTool(
        work.path(), kChecker,
        {"--devices", kExamples + "/devices.d", "--datapoints", kExamples + "/datapoints.d"});
    EXPECT_EQ(run.status, 0) << run.outText << run.errText;
    // Both counts come from the example folders, so a definition or list added there changes this
    // line.
    EXPECT_LINES(run.out, {"checked 5 definitions and 5 datapoint lists: 0 errors, 0 warnings"});
}

TEST(CatalogueCheckTool, ReportsEachFindingAsAPositionLineThenTheSummary) {
    TempDir work;
    // Two defects of different weight in one file: the unknown parity is an error, the reversed
    // slave range only a warning.
    work.write("defs/a.yaml", with(with(kDefinition, "parity: N", "parity: X"),
                                   "slaveIdRange: [1, 5]", "slaveIdRange: [5, 1]"));
    // The block then starts at 0 and ends at 0, which gives the second error, this time in the
    // list's file.
    work.write("lists/list.yaml", with(kList, "end: 1", "end: 0"));
    const std::string defs = work.path() + "/defs";
    const std::string lists = work.path() + "/lists";  // no slash: the checker adds it
    const ToolRun run = runTool(work.path(), kChecker, {"--devices", defs, "--datapoints", lists});
    EXPECT_EQ(run.status, 1);
    // Three findings and the summary; the size is asserted first because the lines are then read
    // by index.
    ASSERT_EQ(run.out.size(), 4u) << run.outText;
    EXPECT_EQ(run.out[0].rfind(defs + "/a.yaml:8:19: warning: ", 0), 0u) << run.out[0];
    EXPECT_EQ(run.out[1].rfind(defs + "/a.yaml:9:13: error: ", 0), 0u) << run.out[1];
    EXPECT_EQ(run.out[2].rfind(lists + "/list.yaml:3:10: error: ", 0), 0u) << run.out[2];
    EXPECT_EQ(run.out[3], "checked 1 definition and 1 datapoint list: 2 errors, 1 warning");
    // The service's loading lines and what each folder gave do not mix with the findings.
    EXPECT_LINES_IN_ORDER(
        run.err, {"Path found: " + defs, "Loaded Filename: list.yaml",
                  "devices: " + defs + ": a.yaml", "datapoints: " + lists + "/: list.yaml"});
}

TEST(CatalogueCheckTool, WarningsAloneLeaveStatusZero) {
    TempDir work;
    // An empty list of baud rates is the single defect here, so the status depends on that warning
    // alone.
    work.write("defs/a.yaml", with(kDefinition, "baudRates: [9600]", "baudRates: []"));
    work.write("lists/list.yaml", kList);
    const ToolRun run =
        runTool(work.path(), kChecker,
                {"--devices", work.path() + "/defs", "--datapoints", work.path() + "/lists/"});
    EXPECT_EQ(run.status, 0) << run.outText;
    ASSERT_EQ(run.out.size(), 2u) << run.outText;
    EXPECT_EQ(run.out[1], "checked 1 definition and 1 datapoint list: 0 errors, 1 warning");
}

// A misnamed list stops the service; the other defects are reported beside it.
TEST(CatalogueCheckTool, ReportsAMisnamedListWithTheFoldersSearchedBesideTheOtherErrors) {
    TempDir work;
    work.write("defs/a.yaml", with(with(kDefinition, "dataPointList: list", "dataPointList: gone"),
                                   "parity: N", "parity: X"));
    // The only list present has another name than the one wanted, and the folder "lists" is never
    // created. The finding must still name both folders, in the order of the command line.
    work.write("more/list.yaml", kList);
    const std::string w = work.path();
    const ToolRun run = runTool(
        w, kChecker,
        {"--devices", w + "/defs", "--datapoints", w + "/lists", "--datapoints", w + "/more"});
    EXPECT_EQ(run.status, 1);
    EXPECT_LINES(run.out,
                 {w +
                      "/defs/a.yaml:5:20: error: Unable to find datapoint list: gone (the service "
                      "does not start); searched for gone.yaml in " +
                      w + "/lists/, " + w + "/more/",
                  w + "/defs/a.yaml:9:13: error: definition 0 (identifier \"M1\"): \"parity\" is "
                      "not N, E or O, so no link can be opened",
                  "the catalogue does not load: 2 errors, 0 warnings"});
    // The two folders without a usable list are told apart: one does not exist, the other exists
    // but gave nothing.
    EXPECT_LINES_IN_ORDER(
        run.err, {"devices: " + w + "/defs: a.yaml", "datapoints: " + w + "/lists/: not found",
                  "datapoints: " + w + "/more/: no list taken from it"});
}

TEST(CatalogueCheckTool, WarnsOfAnEmptyCatalogue) {
    TempDir work;
    // The file is well formed and merely lists no device, so the result is a warning without a
    // position and status 0, even though the list folder is missing too.
    work.write("defs/a.yaml", "DeviceList: []\n");
    const std::string w = work.path();
    const ToolRun run =
        runTool(w, kChecker, {"--devices", w + "/defs", "--datapoints", w + "/lists"});
    EXPECT_EQ(run.status, 0);
    EXPECT_LINES(run.out, {"warning: the catalogue has no device definition, so the service "
                           "would start with nothing to discover or read",
                           "checked 0 definitions and 0 datapoint lists: 0 errors, 1 warning"});
    EXPECT_LINES_IN_ORDER(
        run.err, {"devices: " + w + "/defs: a.yaml", "datapoints: " + w + "/lists/: not found"});
}

// Without folders on the command line it reads the service's own, relative ones included.
TEST(CatalogueCheckTool, ReadsTheServiceFoldersWithoutArguments) {
    VANTREL_REQUIRE_ISOLATION();  // /etc/vantrel and the others are then empty and private
    TempDir work;
    // A matching length of 0 is an error at 13:21, which shows by its path that the definition was
    // read from the current folder.
    work.write("devices.d/a.yaml", with(kDefinition, "matchingLength: 2", "matchingLength: 0"));
    work.write("datapoints.d/list.yaml", kList);
    const ToolRun run = runTool(work.path(), kChecker, {});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.out.size(), 2u) << run.outText;
    EXPECT_EQ(run.out[0].rfind("./devices.d/a.yaml:13:21: error: ", 0), 0u) << run.out[0];
    // The expected folder is made canonical, since the temporary path itself may run through a
    // link.
    EXPECT_LINES_IN_ORDER(run.err, {"folder: " + fs::canonical(work.path()).string() + kFolderNote,
                                    "devices: ./devices.d: a.yaml",
                                    "devices: /usr/share/vantrel/devices.d: not found",
                                    "datapoints: ./datapoints.d/: list.yaml"});
}

// --folder: the service's relative folders are taken in another folder than the current one,
// and the findings name their files from the current one.
struct FolderCase {
    const char* name;
    const char* runIn;   // under the test's folder
    const char* folder;  // the argument; W stands for the test's folder
    const char* shown;   // how the files of gw/devices.d are named
};

// The text with a leading W replaced by the test's folder.
std::string inWork(const std::string& text, const std::string& work) {
    // Only a W at the very start counts: "W/gw" becomes the test's folder followed by "/gw", while
    // "../gw" stays as it is.
    return text.rfind('W', 0) == 0 ? work + text.substr(1) : text;
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name for the parameter
// instead of its bytes.
void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class CatalogueCheckFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(CatalogueCheckFolder, ReadsTheRelativeFoldersThere) {
    VANTREL_REQUIRE_ISOLATION();  // the service's other folders are then empty and private
    const FolderCase& c = GetParam();
    TempDir work;
    const std::string w = fs::canonical(work.path()).string();
    work.write("gw/devices.d/a.yaml", with(kDefinition, "matchingLength: 2", "matchingLength: 0"));
    work.write("gw/datapoints.d/list.yaml", kList);
    // If this file were read in a case that runs in the test's folder, its findings would add to
    // the two expected lines.
    work.write("devices.d/b.yaml", "not: read\n");  // the current folder's own is not read
    // Written only to create the folder "elsewhere", in which some cases start the tool.
    work.write("elsewhere/.keep", "");
    const std::string shown = inWork(c.shown, w);
    const ToolRun run = runTool(w + "/" + c.runIn, kChecker, {"--folder", inWork(c.folder, w)});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.out.size(), 2u) << run.outText << run.errText;
    EXPECT_EQ(run.out[0].rfind(shown + "/devices.d/a.yaml:13:21: error: ", 0), 0u) << run.out[0];
    // The "folder: " line has the resolved path in each case, while the file names keep the form
    // given on the command line.
    EXPECT_LINES_IN_ORDER(
        run.err, {"folder: " + w + "/gw" + kFolderNote, "devices: " + shown + "/devices.d: a.yaml",
                  "datapoints: " + shown + "/datapoints.d/: list.yaml"});
}

// "gw/" must be shown as "gw", so that joining the subfolder does not double the slash. From
// "elsewhere", "../gw" leads to the same folder as "W/gw" but is shown as given.
const FolderCase kFolders[] = {
    {"Relative", ".", "gw", "gw"},
    {"RelativeWithSlash", ".", "gw/", "gw"},
    {"Absolute", "elsewhere", "W/gw", "W/gw"},
    {"Parent", "elsewhere", "../gw", "../gw"},
};

INSTANTIATE_TEST_SUITE_P(Table, CatalogueCheckFolder, testing::ValuesIn(kFolders),
                         [](const testing::TestParamInfo<FolderCase>& item) {
                             // The case name becomes the end of the test's name, as in
                             // Table/CatalogueCheckFolder.ReadsTheRelativeFoldersThere/Parent, so
                             // it must be unique and without spaces.
                             return std::string(item.param.name);
                         });

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    // 2 stands for a command line that is refused, apart from the 1 that the tests above expect
    // for errors in the catalogue.
    int status;
    const char* text;  // a part of standard output (status 0) or standard error
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class CatalogueCheckUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(CatalogueCheckUsage, AnswersTheCommandLine) {
    const UsageCase& c = GetParam();
    TempDir work;
    // Runs in a fresh, empty folder, so "nowhere" cannot exist there while "." does.
    const ToolRun run = runTool(work.path(), kChecker, c.args);
    EXPECT_EQ(run.status, c.status);
    // Help is an answer and belongs on standard output; a complaint goes to standard error. Only
    // the stream that fits the status is searched.
    const std::string& text = c.status == 0 ? run.outText : run.errText;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
}

// "--device" is one letter short of a real option and must be refused, not taken as an
// abbreviation. "--folder" may appear once, unlike "--datapoints", which an earlier test gives
// twice.
const UsageCase kUsage[] = {
    {"Help", {"--help"}, 0, "Usage: vantrel-catalogue-check [--devices DIR]..."},
    {"UnknownArgument", {"--device", "x"}, 2, "unknown argument \"--device\""},
    {"FolderMissing", {"--datapoints"}, 2, "--datapoints needs a folder"},
    {"ServiceFolderMissing", {"--folder"}, 2, "--folder needs a folder"},
    {"ServiceFolderNotThere", {"--folder", "nowhere"}, 2, "--folder nowhere: no such folder"},
    {"ServiceFolderTwice", {"--folder", ".", "--folder", "."}, 2, "--folder is given twice"},
};

INSTANTIATE_TEST_SUITE_P(Table, CatalogueCheckUsage, testing::ValuesIn(kUsage),
                         [](const testing::TestParamInfo<UsageCase>& item) {
                             return std::string(item.param.name);
                         });

}  // namespace
}  // namespace vantrel::test
