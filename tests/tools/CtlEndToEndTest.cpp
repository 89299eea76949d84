// vantrel-ctl against the real service and a simulated line: each command's table and JSON,
// the exit statuses, and the find numbers that stand for connection strings.

#include "support/ConsoleLines.h"
#include "support/HttpClient.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace vantrel::test {
namespace {

const std::string kCtl = VANTREL_BUILD_DIR "/vantrel-ctl";

// A block's number is its place in this list, counted from 0, and its end is one past its last
// register: 10 to 12 holds one uint32. With kMeterMap, register 0 gives 512 * 0.01 = 5.12, and
// registers 10 and 11 give 1 * 65536 + 0, times 0.1, which is 6553.6; the high word comes first.
const char* const kMeterList = R"(DataPoints:
  - start: 0
    end: 3
    fields:
      - type: uint16
        gain: 0.01
        mapping: {names: [current]}
      - type: string
        quantity: 2
        mapping: {names: [tag]}
  - start: 10
    end: 12
    fields:
      - type: uint32
        gain: 0.1
        mapping: {names: [energy]}
  - start: 20
    end: 21
    fields:
      - type: uint16
        gain: 1
        mapping: {names: [limit], write: exportLimit}
        address: 20
        unit: percent
)";

// Slave 2: block 0 holds 5.12 A and the text "A\t" (a control byte); block 2
// holds the limit register.
const char* const kMeterMap = R"(devices:
  - slave: 2
    registers:
      0: [512, 65, 9]
      10: [1, 0]
      20: [100]
)";

// The service runs with three models and one simulated line by the time a test body begins. Tests
// run the tool through ctl() and compare its output with fixed tables, or with what rpcCall gets
// from the same service directly. A test that needs a device that behaves differently replaces
// bus_ and then builds its strings anew with connection(), which reads the port at each call.
class CtlTest : public ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        // Each test keeps its finds in its own cache folder.
        ::setenv("XDG_CACHE_HOME", (workDir() + "/cache").c_str(), 1);
        // VM-1 and VI-2 share the list with the limit register, while VM-3 uses "plain", which has
        // none; the exit status test relies on that. The comma in VI-2's manufacturer is there for
        // the models table.
        writeDefinitions("meters.yaml", deviceListYaml({{"VM-1", "Northwind", "NW-1", "meter"},
                                                        {"VI-2", "Sunforge, Ltd", "SF-2", "meter"},
                                                        {"VM-3", "Northwind", "NW-3", "plain"}}));
        writeDataPointList("meter", kMeterList);
        writeDataPointList("plain", minimalDataPointListYaml());
        bus_ = std::make_unique<SimulatedBus>(kMeterMap);
        // The service starts last, when its definitions, its datapoint lists and the line exist.
        start();
    }

    ToolRun ctl(std::vector<std::string> args) { return runTool(workDir(), kCtl, std::move(args)); }

    // The defaults name slave 2, the only one in kMeterMap, so another number gives a device that
    // does not answer. VM-3 as the identifier reaches the same slave through the list without a
    // limit register.
    std::string connection(int slave = 2, const std::string& identifier = "VM-1") const {
        return "modbusrtu://identifier=" + identifier + ";port=" + bus_->port() +
               ";baud=9600;parity=N;data=8;stop=1;slaveid=" + std::to_string(slave);
    }

    std::unique_ptr<SimulatedBus> bus_;
};

TEST_F(CtlTest, ModelsAsATableAndAsTheServicesJson) {
    const ToolRun table = ctl({"models"});
    EXPECT_EQ(table.status, 0) << table.errText;
    // Rows are expected in order of identifier, not in the order of the definitions. VI-2 is
    // expected to be divided at the first comma, so "Ltd" stands with the model.
    EXPECT_LINES(table.out,
                 {"IDENTIFIER  MANUFACTURER  MODEL",  //
                  "VI-2        Sunforge      Ltd, SF-2", "VM-1        Northwind     NW-1",
                  "VM-3        Northwind     NW-3"});
    const ToolRun json = ctl({"--json", "models"});
    EXPECT_EQ(json.status, 0);
    Json::Value params;
    params["name"] = "";
    // The JSON is checked against the service's own answer to the same call, so the test needs no
    // copy of its format.
    EXPECT_EQ(parseJson(json.outText), rpcCall("getSupportedModels", params)["result"]);
}

TEST_F(CtlTest, ReadPrintsEveryBlockByNameWithShortNumbersAndQuotedTexts) {
    const ToolRun all = ctl({"read", connection()});
    EXPECT_EQ(all.status, 0) << all.errText;
    // The tab in the tag is expected as the two characters \t inside quotes, so a control byte
    // from a device does not reach the terminal as such.
    EXPECT_LINES(all.out, {"BLOCK  NAME     VALUE",  //
                           "0      current  5.12", "0      tag      \"A\\t\"",
                           "1      energy   6553.6", "2      limit    100"});

    const ToolRun one = ctl({"read", connection(), "--block", "1"});
    EXPECT_EQ(one.status, 0);
    EXPECT_LINES(one.out, {"BLOCK  NAME    VALUE", "1      energy  6553.6"});

    Json::Value params;
    params["connectionParams"] = connection();
    // Block -1 asks the service for all blocks, which is what read without --block must give.
    params["block"] = -1;
    const ToolRun json = ctl({"read", connection(), "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(parseJson(json.outText), rpcCall("getCurrentData", params)["result"]);
}

TEST_F(CtlTest, ReadTellsWhichBlockWasNotRead) {
    // The old bus is dropped first, because a plain assignment would build the new one while the
    // old still exists.
    bus_.reset();
    // The added line is indented to belong to slave 2, the last entry of kMeterMap. Code 2 is the
    // Modbus exception "Illegal data address", here for block 1 alone.
    bus_ = std::make_unique<SimulatedBus>(std::string(kMeterMap) +
                                          "    exception: {registers: [10], code: 2}\n");
    const ToolRun run = ctl({"read", connection()});
    // One refused block is not a failure of the command: the status stays 0, and the refused block
    // gets a row with the reason in place of its value.
    EXPECT_EQ(run.status, 0) << run.errText;
    EXPECT_LINES(run.out, {"BLOCK  NAME        VALUE",  //
                           "0      current     5.12", "0      tag         \"A\\t\"",
                           "1      (not read)  slave 2 on " + bus_->port() +
                               ": Register block not read: datapoint list \"meter\" block 1 "
                               "(start 10, end 12): Illegal data address",
                           "2      limit       100"});
}

// A table row's cells: the columns stand two spaces or more apart.
std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> cells;
    std::size_t at = 0;
    while (at < row.size()) {
        // Two spaces end a cell and a single one stays inside it, so "LATE DRAINED" is one cell.
        // In the last cell gap is npos, and substr then takes the rest of the row. Trailing spaces
        // make at npos, which ends the loop without an empty cell.
        const std::size_t gap = row.find("  ", at);
        cells.push_back(row.substr(at, gap - at));
        if (gap == std::string::npos) {
            break;
        }
        at = row.find_first_not_of(' ', gap);
    }
    return cells;
}

// The status tables name a line by its real path, so a port that is a symbolic link must be
// resolved before comparing. If realpath fails, the path comes back unchanged.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

TEST_F(CtlTest, StatusPrintsTheLinesAndDevicesAsTablesAndTheServicesJson) {
    const ToolRun idle = ctl({"status"});
    EXPECT_EQ(idle.status, 0) << idle.errText;
    // The size is asserted before the lines are indexed; a shorter output stops the test here
    // instead of reading past the end.
    ASSERT_EQ(idle.out.size(), 5u) << idle.outText;
    EXPECT_EQ(idle.out[0].rfind("vantrel-modbusd ", 0), 0u) << idle.out[0];
    EXPECT_NE(idle.out[0].find(", up "), std::string::npos) << idle.out[0];
    EXPECT_EQ(idle.out[2], "No serial line has been used since the service started.");
    EXPECT_EQ(idle.out[4], "No background scan is running.");

    // Three blocks, the second refused with an exception.
    bus_.reset();
    bus_ = std::make_unique<SimulatedBus>(std::string(kMeterMap) +
                                          "    exception: {registers: [10], code: 2}\n");
    Json::Value params;
    params["connectionParams"] = connection();
    params["block"] = -1;
    // One call reads three blocks: 0 and 2 come back and 1 is refused. That makes the 3 exchanges
    // and 1 exception expected below.
    ASSERT_EQ(rpcCall("getCurrentData", params)["result"].size(), 2u);
    const ToolRun run = ctl({"status"});
    EXPECT_EQ(run.status, 0) << run.errText;
    ASSERT_EQ(run.out.size(), 9u) << run.outText;
    // Both tables share these eight columns; the first has LINE before them, the second LINE and
    // SLAVE.
    const std::vector<std::string> counts = {
        "EXCHANGES", "TIMEOUTS",     "BAD FRAMES",         "EXCEPTIONS",
        "FOREIGN",   "LATE DRAINED", "LAST SUCCESS (UTC)", "LAST ERROR (UTC)"};
    std::vector<std::string> lineHeader = {"LINE"};
    lineHeader.insert(lineHeader.end(), counts.begin(), counts.end());
    EXPECT_EQ(cells(run.out[2]), lineHeader);
    const std::vector<std::string> line = cells(run.out[3]);
    // Ten cells under nine headings: the last error is a time and then its text, two spaces apart,
    // which cells() takes as two.
    ASSERT_EQ(line.size(), 10u) << run.out[3];
    // In the order of the headings: the port, 3 exchanges, no timeouts, no bad frames, 1
    // exception, nothing foreign and nothing drained late.
    EXPECT_EQ(std::vector<std::string>(line.begin(), line.begin() + 7),
              (std::vector<std::string>{resolved(bus_->port()), "3", "0", "0", "1", "0", "0"}));
    EXPECT_EQ(line[7].size(), 19u) << line[7];  // 2026-12-19 08:10:02
    EXPECT_EQ(line[8].size(), 19u) << line[8];
    EXPECT_EQ(line[9], "Illegal data address");
    std::vector<std::string> deviceHeader = {"LINE", "SLAVE"};
    deviceHeader.insert(deviceHeader.end(), counts.begin(), counts.end());
    EXPECT_EQ(cells(run.out[5]), deviceHeader);
    const std::vector<std::string> device = cells(run.out[6]);
    ASSERT_EQ(device.size(), 11u) << run.out[6];
    EXPECT_EQ(device[0], resolved(bus_->port()));
    EXPECT_EQ(device[1], "2");
    // Slave 2 is the only device used on this line, so its counts and times must equal the line's.
    // The offsets differ by one because of the SLAVE cell.
    EXPECT_EQ(std::vector<std::string>(device.begin() + 2, device.end()),
              std::vector<std::string>(line.begin() + 1, line.end()));
    EXPECT_EQ(run.out[8], "No background scan is running.");

    const ToolRun json = ctl({"--json", "status"});
    EXPECT_EQ(json.status, 0);
    const Json::Value status = rpcCall("getStatus", Json::Value())["result"];
    // Only the lines and devices are compared, as nothing uses the line between the two calls and
    // so they stay the same.
    EXPECT_EQ(parseJson(json.outText)["lines"], status["lines"]);
    EXPECT_EQ(parseJson(json.outText)["devices"], status["devices"]);
}

TEST_F(CtlTest, LimitSetsTheRegisterAndPrintsTheOutcome) {
    const ToolRun run = ctl({"limit", connection(), "60", "--nominal", "5000"});
    EXPECT_EQ(run.status, 0) << run.errText;
    EXPECT_EQ(linesStartingWith(run.out, "state: "),
              std::vector<std::string>{"state: successful, reason: none"});
    // Register 20 starts at 100 and the gain is 1, so finding 60 on the simulated device itself
    // shows that the write arrived, whatever the tool printed.
    EXPECT_EQ(bus_->readBack(2, 20, 1), std::vector<uint16_t>{60});
}

struct ExitCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    // This is a bare pointer, so a text built at run time must be kept in a string that outlives
    // the case, as the locals of the test below are.
    const char* problem;  // the start of the one line on standard error
};

TEST_F(CtlTest, ExitStatusAndOneLineSayWhatHappened) {
    // The port is a path in the test's own folder where no device exists, so opening it fails.
    const std::string missing = "modbusrtu://identifier=VM-1;port=" + workDir() +
                                "/no-tty;baud=9600;parity=N;data=8;stop=1;slaveid=2";
    const std::string unknown = "modbusrtu://identifier=NOPE;port=" + bus_->port() +
                                ";baud=9600;parity=N;data=8;stop=1;slaveid=2";
    // The service's reasons name the device; vantrel-ctl passes them on.
    const std::string linkFailure =
        "slave 2 on " + workDir() + "/no-tty: Connection failed: No such file or directory";
    const std::string noValues = "vantrel-ctl: the device gave no values: " + linkFailure;
    // Slave 9 is not on the simulated bus, so the request goes out and nothing answers; the reason
    // is a timeout, not a failed connection.
    const std::string silent = "vantrel-ctl: the device gave no values: slave 9 on " +
                               bus_->port() +
                               ": Register block not read: datapoint list \"meter\" block 0 "
                               "(start 0, end 3): Connection timed out";
    const std::string notSet = "vantrel-ctl: the export limit was not set: " + linkFailure;
    const std::string noRegister = "vantrel-ctl: the export limit was not set: slave 2 on " +
                                   bus_->port() +
                                   ": datapoint list \"plain\" has no export limit register "
                                   "(no field whose mapping's \"write\" is \"exportLimit\")";
    // Status 1 means the service or the device refused or failed, 2 that the command line was
    // wrong, and 3 that the service was not reached. Find 4 is missing because this test runs no
    // discover, so its cache folder holds no finds.
    const std::vector<ExitCase> cases = {
        {"service down",
         {"--url", "http://127.0.0.1:1", "models"},
         3,
         "vantrel-ctl: cannot reach the service at http://127.0.0.1:1: "},
        {"error answer",
         {"read", unknown},
         1,
         "vantrel-ctl: the service answered with error -32602: getCurrentData: no device "
         "definition has the identifier \"NOPE\""},
        {"no values", {"read", missing}, 1, noValues.c_str()},
        {"no values as JSON", {"--json", "read", missing}, 1, noValues.c_str()},
        {"silent device", {"read", connection(9), "--block", "0"}, 1, silent.c_str()},
        {"failed limit",
         {"limit", connection(), "-5", "--nominal", "5000"},
         1,
         "vantrel-ctl: the export limit was not set: "},
        {"no limit written", {"limit", missing, "50", "--nominal", "5000"}, 1, notSet.c_str()},
        {"no limit register",
         {"limit", connection(2, "VM-3"), "50", "--nominal", "5000"},
         1,
         noRegister.c_str()},
        {"bad usage", {"read"}, 2, "vantrel-ctl: missing argument (see vantrel-ctl --help)"},
        {"unknown command", {"frob"}, 2, "vantrel-ctl: unknown command \"frob\""},
        {"no such find", {"read", "4"}, 2, "vantrel-ctl: there is no find 4: "},
    };
    for (const auto& c : cases) {
        const ToolRun run = ctl(c.args);
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.outText << run.errText;
        // Exactly one line is allowed on standard error, with --json too, and the assertion guards
        // the access to err[0].
        ASSERT_EQ(run.err.size(), 1u) << c.what << "\n" << run.errText;
        // rfind from position 0 tests for a prefix, so the text after it may vary, such as the
        // system's reason for a refused connection.
        EXPECT_EQ(run.err[0].rfind(c.problem, 0), 0u) << c.what << "\n" << run.err[0];
    }
}

TEST_F(CtlTest, HelpReadsLikeAManualPage) {
    const ToolRun help = ctl({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* heading :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES"}) {
        EXPECT_EQ(countLine(help.out, heading), 1u) << heading;
    }
    const ToolRun read = ctl({"read", "--help"});
    EXPECT_EQ(read.status, 0);
    // at(0) throws on empty output, which GoogleTest reports as a failure of this test.
    EXPECT_EQ(read.out.at(0).rfind("Usage: vantrel-ctl [--url URL] [--json] read CONNECTION", 0),
              0u);
}

}  // namespace
}  // namespace vantrel::test
