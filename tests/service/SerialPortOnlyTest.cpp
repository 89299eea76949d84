// The service against a port of every kind: getCurrentData, setExportLimit and a discovery
// scan reach the simulated line by its pty slave and by a link to it, and answer every other
// port as a port that does not open, without opening it.
#include "common/ConsoleText.h"
#include "support/Isolation.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"
#include "support/WatchedPorts.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <memory>
#include <string>

namespace vantrel::test {
namespace {

// The identification text of the probe (0, 1) and the meter's two registers (10, 11), the
// second of which takes the export limit.
const char* const kDevice =
    "devices:\n"
    "  - slave: 2\n"
    "    registers: {0: \"AB\", 10: [7, 7]}\n";

// The first field takes the register at the start of the block, 10, which the simulated meter
// holds as 7. With a gain of 1 the value is read as 7.0. The second field names register 11 as the
// target of the export limit.
const char* const kList = R"(DataPoints:
  - start: 10
    end: 12
    fields:
      - {type: uint16, gain: 1, mapping: {names: [value]}}
      - {type: uint16, address: 11, unit: percent, gain: 1, mapping: {write: exportLimit}}
)";

// Lists each path under supportedInterfaces, so a scan for METER has to consider the ports that
// are not serial as well. One baud rate and the slave range 2 to 2 keep the scan short, and AB is
// the text the simulated device holds at register 0.
std::string definition(const std::vector<PortCase>& ports) {
    std::string list;
    for (const PortCase& c : ports) {
        // The separator goes before each entry but the first: paths a and b become "a", "b". Paths
        // are not escaped, so they must hold no quote or backslash.
        list += (list.empty() ? "\"" : ", \"") + c.path + "\"";
    }
    return "DeviceList:\n"
           "  - {identifier: METER, manufacturer: Alpha, model: B2, dataPointList: meter,\n"
           "     supportedInterfaces: [" +
           list +
           "], baudRates: [9600], slaveIdRange: [2, 2],\n"
           "     parity: N, dataBits: 8, stopBits: 1, matchingReg: 0, matchingLength: 2,\n"
           "     matchingValue: AB}\n";
}

// Uses the line settings and the slave number from definition(), so a call and a scan address the
// same device.
std::string connection(const std::string& port) {
    return "modbusrtu://identifier=METER;port=" + port +
           ";baud=9600;parity=N;data=8;stop=1;slaveid=2";
}

class SerialPortOnly : public ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A skip in the base SetUp returns only from that function. Without this check the set-up
        // would go on without what the base was to provide.
        if (IsSkipped()) {
            return;
        }
        VANTREL_REQUIRE_ROOT("to make device nodes");
        // The order matters: the watched ports need the bus's port, the definitions need the list
        // of ports, and the files must be there before start() loads the catalogue.
        bus_ = std::make_unique<SimulatedBus>(kDevice);
        ports_ = std::make_unique<WatchedPorts>(bus_->port());
        writeDefinitions("meter.yaml", definition(ports_->cases()));
        writeDataPointList("meter", kList);
        start();
        EXPECT_EQ(ports_->opened(), std::vector<std::string>{}) << "opened at start-up";
        // Lines written while starting are passed over, so the first newStdout() returns only what
        // the first request caused.
        stdoutSeen_ = service().stdoutLines().size();
    }

    // The lines the service wrote on standard output since the last call.
    std::vector<std::string> newStdout() {
        const std::vector<std::string> lines = service().stdoutLines();
        // Iterators are advanced by a signed distance, hence the conversion from the size.
        const auto from = static_cast<std::ptrdiff_t>(stdoutSeen_);
        stdoutSeen_ = lines.size();
        return {lines.begin() + from, lines.end()};
    }

    // What a request may write for this port: nothing for a serial line, otherwise a single line
    // that ends with the port's own reason.
    static std::vector<std::string> failureLines(const PortCase& c) {
        if (c.serial) {
            return {};
        }
        return {std::string(text::kConnectionFailed) + c.reason};
    }

    // Declared before ports_ and so destroyed after it: the bus outlives the ports that were built
    // on it.
    std::unique_ptr<SimulatedBus> bus_;
    std::unique_ptr<WatchedPorts> ports_;

  private:
    // How many lines of standard output earlier calls have already handed out.
    std::size_t stdoutSeen_ = 0;
};

TEST_F(SerialPortOnly, GetCurrentDataReadsOnlySerialLines) {
    for (const PortCase& c : ports_->cases()) {
        SCOPED_TRACE(c.name);
        Json::Value params;
        params["connectionParams"] = connection(c.path);
        params["block"] = 0;
        const Json::Value answer = rpcCall("getCurrentData", params);
        if (c.serial) {
            EXPECT_EQ(answer["result"][0]["value"], 7.0) << answer;
        } else {
            // Reading a missing member also gives null in JsonCpp, so isMember is needed to tell a
            // null result from an error answer.
            EXPECT_TRUE(answer.isMember("result") && answer["result"].isNull()) << answer;
        }
        // newStdout() moves its mark forward, so it is called once per port. A line left over from
        // one port would otherwise be blamed on the next.
        EXPECT_TRUE(linesAre(newStdout(), failureLines(c)));
        EXPECT_EQ(ports_->opened(), std::vector<std::string>{});
    }
}

TEST_F(SerialPortOnly, SetExportLimitWritesOnlyToSerialLines) {
    for (const PortCase& c : ports_->cases()) {
        SCOPED_TRACE(c.name);
        Json::Value params;
        params["connectionParams"] = connection(c.path);
        params["value"] = 57;
        params["nominalPower"] = 0;
        const Json::Value answer = rpcCall("setExportLimit", params);
        if (c.serial) {
            EXPECT_EQ(answer["result"]["state"], "successful") << answer;
        } else {
            // As for reading, the result has to be present and null, which an error answer would
            // not satisfy.
            EXPECT_TRUE(answer.isMember("result") && answer["result"].isNull()) << answer;
        }
        EXPECT_TRUE(linesAre(newStdout(), failureLines(c)));
        EXPECT_EQ(ports_->opened(), std::vector<std::string>{});
    }
    // Register 11 of slave 2 started as 7. Reading 57 from the simulated line itself shows that
    // the write arrived, independent of what the service answered.
    EXPECT_EQ(bus_->readBack(2, 11, 1), std::vector<uint16_t>{57});
}

TEST_F(SerialPortOnly, DiscoveryFindsTheDeviceOnlyOnSerialLines) {
    Json::Value params;
    params["identifier"] = "METER";
    const Json::Value answer = rpcCall("discoverDevices", params);
    std::vector<std::string> found;
    for (const Json::Value& element : answer["result"]) {
        found.push_back(element["interface"].asString());
    }
    const auto& cases = ports_->cases();
    // The pty and the link lead to the same line, so the one device is reported twice, in the
    // order of the port list. The two name checks below tie the indexes 9 and 10 to these ports,
    // should the list ever change.
    EXPECT_EQ(found, (std::vector<std::string>{cases[9].path, cases[10].path})) << answer;
    EXPECT_EQ(cases[9].name, "pty");
    EXPECT_EQ(cases[10].name, "link-to-pty");
    // Probes that fail to connect stay quiet: only the passes over the ports show.
    std::vector<std::string> probeLines;
    for (const std::string& line : newStdout()) {
        // With 0 as the position, rfind can match only at the start of the line, which makes this
        // a prefix test.
        if (line.rfind("Discovery pass ", 0) != 0) {
            probeLines.push_back(line);
        }
    }
    EXPECT_LINES(probeLines, {});
    EXPECT_EQ(ports_->opened(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantrel::test
