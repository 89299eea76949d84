// vantrel-ctl with a device on a Modbus TCP endpoint: discover, then read and limit by the
// find's number, exactly as for a serial line.

#include "support/ConsoleLines.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::test {
namespace {

// Runs the built vantrel-ctl against a simulated Modbus TCP device and checks both the printed
// tables and the register left in the device. The fixture creates the endpoint first, because its
// address goes into the model definition, and then starts the service. The test chains three
// separate runs of the tool, so the number printed by discover has to stay usable in the read and
// limit runs after it.
const std::string kCtl = VANTREL_BUILD_DIR "/vantrel-ctl";

// With the registers set below, 230 times the gain 0.5 reads as 115, and 100 times 1 stays 100.
const char* const kList = R"(DataPoints:
  - start: 0
    end: 1
    fields:
      - {type: uint16, gain: 0.5, mapping: {names: [voltage]}}
  - start: 20
    end: 21
    fields:
      - {type: uint16, address: 20, unit: percent, gain: 1, mapping: {names: [limit], write: exportLimit}}
)";

class CtlTcpTest : public ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be checked here
        // too.
        if (IsSkipped()) {
            return;
        }
        ::setenv("XDG_CACHE_HOME", (workDir() + "/cache").c_str(), 1);
        endpoint_ = std::make_unique<SimulatedBus>(
            "absentException: 11\ndevices:\n  - slave: 4\n"
            "    registers: {0: [230], 20: [100], 100: \"NW\"}\n",
            SimulatedBus::Transport::Tcp);
        // Ids 1 to 6 are scanned but slave 4 alone is defined; its text NW at register 100 is what
        // the match asks for.
        writeDefinitions("inverters.yaml",
                         "DeviceList:\n  - identifier: VI-TCP\n    manufacturer: Northwind\n"
                         "    model: NW-T\n    dataPointList: inverter\n"
                         "    supportedInterfaces: [\"" +
                             endpoint_->tcpInterface() +
                             "\"]\n"
                             "    slaveIdRange: [1, 6]\n    matchingReg: 100\n"
                             "    matchingLength: 2\n    matchingValue: NW\n");
        writeDataPointList("inverter", kList);
        start();
    }

    ToolRun ctl(std::vector<std::string> args) { return runTool(workDir(), kCtl, std::move(args)); }

    std::unique_ptr<SimulatedBus> endpoint_;
};

TEST_F(CtlTcpTest, DiscoversThenReadsAndLimitsByTheFindsNumber) {
    const ToolRun scan = ctl({"discover", "VI-TCP"});
    EXPECT_EQ(scan.status, 0) << scan.errText;
    const std::string connection = simulatedTcpConnection(*endpoint_, "VI-TCP", 4);
    const std::string port = endpoint_->tcpInterface();
    // PORT has four letters, so a port text of 20 characters needs 16 spaces of padding before the
    // two-space gap.
    EXPECT_LINES(scan.out, {"#  MANUFACTURER  MODEL  PORT" + std::string(port.size() - 4, ' ') +
                                "  SLAVE  CONNECTION",
                            "1  Northwind     NW-T   " + port + "  4      " + connection});

    const ToolRun read = ctl({"read", "1"});
    EXPECT_EQ(read.status, 0) << read.errText;
    EXPECT_LINES(read.out, {"BLOCK  NAME     VALUE", "0      voltage  115", "1      limit    100"});

    const ToolRun limit = ctl({"limit", "1", "60", "--nominal", "5000"});
    EXPECT_EQ(limit.status, 0) << limit.errText;
    EXPECT_EQ(linesStartingWith(limit.out, "state: "),
              std::vector<std::string>{"state: successful, reason: none"});
    // Asks the device rather than trusting the printed state: 60 percent at gain 1 is stored as
    // 60.
    EXPECT_EQ(endpoint_->readBack(4, 20, 1), std::vector<uint16_t>{60});
}

}  // namespace
}  // namespace vantrel::test
