// The service reaching devices over Modbus TCP: the same requests and answers as over a serial
// line, the allow rule, a gateway's scan, and a device that takes one connection at a time.

#include "common/ConsoleText.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {
namespace {

using Transport = SimulatedBus::Transport;

// Shared by the definitions, the connection strings and the discovery request, which have to agree
// for the service to find the definition.
constexpr const char* kIdentifier = "VX-INV";

// Every field format the lists know, holding and input registers, a SunSpec scale factor, an
// export limit with its enable, revert time and read-back, and a SunSpec marker for discovery.
const char* kList = R"(DataPoints:
  - start: 100
    end: 110
    fields:
      - {type: uint16, gain: 0.1, mapping: {names: [voltage]}}
      - {type: int16, gain: 1, mapping: {names: [current]}}
      - {type: uint32, gain: 1, mapping: {names: [energy]}}
      - {type: float32, mapping: {names: [power]}}
      - {type: string, quantity: 4, mapping: {names: [serial]}}
  - start: 0
    end: 4
    registerType: input
    fields:
      - {type: float64, mapping: {names: [total]}}
  - start: 200
    end: 202
    fields:
      - {type: int16, gain: 1, scaleFactor: W_SF, mapping: {names: [acPower]}}
      - {type: sunssf, mapping: {names: [W_SF]}}
  - start: 40100
    end: 40104
    fields:
      - {type: uint16, address: 40100, unit: percent, gain: 0.1, verify: true, mapping: {names: [limit], write: exportLimit}}
      - {type: uint16}
      - {type: uint16, address: 40102, gain: 1, mapping: {names: [enabled], write: exportLimitEnable}}
      - {type: uint16, address: 40103, gain: 1, mapping: {names: [revert], write: exportLimitRevertSeconds}}
)";

// `rootKeys` goes in front of the "devices:" key, so it must be whole YAML lines, each ending in a
// newline. The text ends inside the device list, which lets a test append a further "  - slave:"
// entry. Register 40000 holds the text that definitions() matches on, and 40100 starts at 1000,
// which a gain of 0.1 reads as 100 percent.
std::string deviceMap(const std::string& rootKeys = "") {
    return rootKeys +
           "devices:\n"
           "  - slave: 1\n"
           "    registers:\n"
           "      100: [2301, 0xFFFE, 1, 2]\n"
           "      104: {float32: 1234.5}\n"
           "      106: \"SN42\"\n"
           "      200: [2345, 0xFFFF]\n"
           "      40000: {packedString: SunS}\n"
           "      40100: [1000, 0, 0, 0]\n"
           "    inputRegisters:\n"
           "      0: {float64: 98765.25}\n"
           "    inverter: {limit: 40100, enable: 40102, revert: 40103, inForce: 40110}\n";
}

// One definition scanning `interfaces`; without serial entries it needs no serial settings.
std::string definitions(const std::vector<std::string>& interfaces, bool serial, int lastUnit) {
    // Joins the entries as quoted YAML strings, with a comma before each one but the first. The
    // quotes keep the punctuation in an interface name from being read as YAML.
    std::string list;
    for (const std::string& entry : interfaces)
        list += (list.empty() ? "" : ", ") + ("\"" + entry + "\"");
    std::string yaml =
        std::string("DeviceList:\n  - identifier: ") + kIdentifier +
        "\n    manufacturer: Vantrel\n    model: VX\n    dataPointList: inverter\n"
        "    supportedInterfaces: [" +
        list + "]\n" + "    slaveIdRange: [1, " + std::to_string(lastUnit) + "]\n" +
        "    matchingReg: 40000\n    matchingLength: 2\n    matchingEncoding: packed\n"
        "    matchingValue: SunS\n";
    // These keys have the same indent as the ones above, so they still belong to the one
    // definition.
    if (serial) yaml += "    baudRates: [9600]\n    parity: N\n    dataBits: 8\n    stopBits: 1\n";
    return yaml;
}

// Asks for all blocks (-1) and returns the whole reply, not just its result, so that a test can
// check either the result or the error code.
Json::Value currentData(const std::string& connection) {
    Json::Value params;
    params["connectionParams"] = connection;
    params["block"] = -1;
    return rpcCall("getCurrentData", params);
}

// Asks for 57 percent, reverting after 600 seconds. With the gain of 0.1 the limit register should
// then hold 57 / 0.1 = 570. The whole reply is returned, as in currentData().
Json::Value exportLimit(const std::string& connection) {
    Json::Value params;
    params["connectionParams"] = connection;
    params["value"] = 57;
    params["nominalPower"] = 5000;
    params["revertSeconds"] = 600;
    params["details"] = true;
    return rpcCall("setExportLimit", params);
}

Json::Value discover() {
    Json::Value params;
    params["identifier"] = kIdentifier;
    return rpcCall("discoverDevices", params);
}

class ModbusTcp : public ServiceFixture {
  protected:
    // Both files are written before the service starts. The list is stored as "inverter", the name
    // that definitions() gives as its dataPointList.
    void startWith(const std::string& definitionsYaml) {
        writeDefinitions("inverters.yaml", definitionsYaml);
        writeDataPointList("inverter", kList);
        start();
    }
};

// Runs the same read, write and scan against two simulators with equal register maps, one per
// transport, and compares the replies as whole JSON values. Two separate simulators are needed
// because the write changes registers: on a shared one, the second write would not start from the
// same state.
TEST_F(ModbusTcp, ReadsAndWritesAgreeWithTheSameDeviceOverRtu) {
    SimulatedBus line(deviceMap());
    SimulatedBus endpoint(deviceMap(), Transport::Tcp);
    startWith(definitions({line.port(), endpoint.tcpInterface()}, true, 1));
    const std::string overRtu = simulatedConnection(line.port(), kIdentifier, 1);
    const std::string overTcp = simulatedTcpConnection(endpoint, kIdentifier, 1);

    // The reads come before the writes, while both devices still hold their starting values.
    const Json::Value rtuData = currentData(overRtu);
    ASSERT_EQ(rtuData["result"].size(), 4u) << rtuData;
    // Index 2 is the block at 200. Its raw value is 2345 and its scale factor register holds
    // 0xFFFF, which is -1 as a signed number, so the result is 2345 * 10^-1 = 234.5.
    EXPECT_EQ(rtuData["result"][2]["acPower"], 234.5) << rtuData;
    EXPECT_EQ(currentData(overTcp), rtuData);

    const Json::Value rtuLimit = exportLimit(overRtu);
    EXPECT_EQ(rtuLimit["result"]["state"], "successful") << rtuLimit;
    EXPECT_EQ(exportLimit(overTcp), rtuLimit);
    EXPECT_EQ(endpoint.readBack(1, 40100, 4), line.readBack(1, 40100, 4));
    // Limit 570, then the unmapped register left at 0, the enable at 1 and the revert time of 600
    // seconds.
    EXPECT_EQ(endpoint.readBack(1, 40100, 4), (std::vector<uint16_t>{570, 0, 1, 600}));
    EXPECT_EQ(endpoint.readBack(1, 40110, 1), (std::vector<uint16_t>{570}));  // in force

    const Json::Value found = discover();
    ASSERT_EQ(found["result"].size(), 2u) << found;
    // The finds are expected in the order in which the definition lists its interfaces, the serial
    // line first. Their connection strings must equal the ones used above, so a client can pass a
    // find straight on to a read.
    EXPECT_EQ(found["result"][0]["connectionParams"], overRtu);
    EXPECT_EQ(found["result"][1]["connectionParams"], overTcp);
    EXPECT_EQ(found["result"][1]["interface"], endpoint.tcpInterface());
    EXPECT_EQ(found["result"][1]["slaveId"], 1);
}

// A TCP line is told apart like a serial one: in the reasons a client asks for, and in the
// service's status.
TEST_F(ModbusTcp, ReasonsAndStatusNameTheEndpoint) {
    SimulatedBus endpoint(deviceMap(), Transport::Tcp);
    std::string gone;
    std::string goneConnection;
    {
        // Lives just long enough to yield an endpoint. Once this block ends the simulator is
        // destroyed, and a connection to its port is refused. The strings are copied out because
        // they must outlive it.
        const SimulatedBus closed(deviceMap(), Transport::Tcp);
        gone = closed.tcpInterface();
        goneConnection = simulatedTcpConnection(closed, kIdentifier, 1);
    }
    startWith(definitions({endpoint.tcpInterface(), gone}, false, 1));
    // This read has to succeed first: it gives the status checked below a line, a device and its
    // exchanges.
    ASSERT_EQ(currentData(simulatedTcpConnection(endpoint, kIdentifier, 1))["result"].size(), 4u);

    Json::Value params;
    params["connectionParams"] = goneConnection;
    params["block"] = -1;
    params["details"] = true;
    const Json::Value failed = rpcCall("getCurrentData", params)["result"];
    ASSERT_EQ(failed["errors"].size(), 1u) << failed;
    EXPECT_TRUE(failed["values"].isNull()) << failed;
    // The connection fails before any block is read, so there is a single error carrying the
    // requested -1 and not one for each block.
    EXPECT_EQ(failed["errors"][0]["block"], -1);
    EXPECT_EQ(failed["errors"][0]["port"], gone);
    EXPECT_EQ(failed["errors"][0]["reason"],
              "slave 1 on " + gone + ": Connection failed: Connection refused");

    const Json::Value status = rpcCall("getStatus", Json::Value(Json::objectValue))["result"];
    // Two endpoints are configured and both were asked for, but the one that refused its
    // connection is expected to add no line.
    ASSERT_EQ(status["lines"].size(), 1u) << status;
    EXPECT_EQ(status["lines"][0]["port"], endpoint.tcpInterface());
    // One exchange for each of the four blocks in kList, all from the successful read above.
    EXPECT_EQ(status["lines"][0]["exchanges"], 4) << status;
    EXPECT_EQ(status["lines"][0]["timeouts"], 0) << status;
    ASSERT_EQ(status["devices"].size(), 1u) << status;
    EXPECT_EQ(status["devices"][0]["slave"], 1);
}

// Nothing of a request for an endpoint that no definition lists reaches the network, however
// it spells the host.
TEST_F(ModbusTcp, AnEndpointNotListedIsRefusedAndOpensNoConnection) {
    // Both simulators accept connections, so it is the service's own check, and not a closed port,
    // that has to keep the unlisted one unreached.
    SimulatedBus listed(deviceMap(), Transport::Tcp);
    SimulatedBus unlisted(deviceMap(), Transport::Tcp);
    startWith(definitions({listed.tcpInterface()}, false, 1));
    const std::string port = std::to_string(unlisted.tcpPort());
    // Four spellings of the loopback host: dotted, by name, as an IPv4-mapped IPv6 address and in
    // the short form that leaves out the zero bytes. Each is tried with a read and with a write.
    for (const char* host : {"127.0.0.1", "localhost", "[::ffff:127.0.0.1]", "127.1"}) {
        const std::string connection = std::string("modbustcp://identifier=") + kIdentifier +
                                       ";host=" + host + ";port=" + port + ";slaveid=1";
        const Json::Value data = currentData(connection);
        // -32602 is the JSON-RPC code for invalid params.
        EXPECT_EQ(data["error"]["code"], -32602) << host << ": " << data;
        const Json::Value limit = exportLimit(connection);
        EXPECT_EQ(limit["error"]["code"], -32602) << host << ": " << limit;
    }
    const std::string refused = std::string(text::kEndpointNotListed) + unlisted.tcpInterface();
    const auto lines = service().stderrLines();
    // Whole lines are compared, so this counts just the refusals that name the endpoint exactly as
    // tcpInterface() spells it. Eight requests were refused in all.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), refused), 2) << testing::PrintToString(lines);
    // The listed endpoint is reached; it is only now that the unlisted one could have been.
    EXPECT_EQ(currentData(simulatedTcpConnection(listed, kIdentifier, 1))["result"].size(), 4u);
    EXPECT_EQ(listed.awaitConnections(1), 1);
    EXPECT_EQ(unlisted.connectionsAccepted(), 0);
}

// A converter in gateway mode answers 0x0B for units it has no device at, and a refused
// connection is no device either: the scan waits for no response timeout.
TEST_F(ModbusTcp, AGatewayScanOfTwentyUnitsWaitsForNoTimeout) {
    std::string map = deviceMap("absentException: 11\n");
    // Appended to the device list that deviceMap() leaves open. With the marker at 40000 this unit
    // matches the definition as well, so units 1 and 17 are the expected finds.
    map += "  - slave: 17\n    registers: {40000: {packedString: SunS}}\n";
    SimulatedBus gateway(map, Transport::Tcp);
    // The second endpoint turns connections away. The scan has to get past it and still report the
    // finds of the first.
    SimulatedBus off(std::string("tcp: {refuse: true}\n") + deviceMap(), Transport::Tcp);
    startWith(definitions({gateway.tcpInterface(), off.tcpInterface()}, false, 20));

    const Json::Value found = discover();
    ASSERT_EQ(found["result"].size(), 2u) << found;
    EXPECT_EQ(found["result"][0]["connectionParams"],
              simulatedTcpConnection(gateway, kIdentifier, 1));
    EXPECT_EQ(found["result"][1]["slaveId"], 17);
    // Every probe was answered: 18 exceptions and 2 reads, none left to time out.
    int answered = 0;
    // Counts the probes by how the simulator's log lines begin. Units 1 to 20 get one probe each:
    // 1 and 17 are served, the other 18 get the exception.
    int unanswered = 0;
    for (const std::string& line : gateway.served()) {
        // Searching backwards from position 0 can match at the very start alone, which makes
        // rfind() a prefix test.
        if (line.rfind("absent ", 0) == 0 || line.rfind("served ", 0) == 0) ++answered;
        if (line.rfind("silent ", 0) == 0 || line.rfind("ignored ", 0) == 0) ++unanswered;
    }
    EXPECT_EQ(answered, 20);
    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(off.connectionsAccepted(), 0);
    const auto out = service().stdoutLines();
    const std::string started = std::string(text::kDiscoveryPassStarted) + kIdentifier + " on " +
                                gateway.tcpInterface() + ", unit ids 1 to 20";
    EXPECT_NE(std::find(out.begin(), out.end(), started), out.end()) << testing::PrintToString(out);
}

// A background scan of the same gateway reports the same finds, and every probe counted.
TEST_F(ModbusTcp, ABackgroundScanOfAnEndpointEndsWithTheSameFinds) {
    // The scan covers units 1 to 12, with devices at 1 and 9 and the exception for the other ten.
    std::string map = deviceMap("absentException: 11\n");
    map += "  - slave: 9\n    registers: {40000: {packedString: SunS}}\n";
    SimulatedBus gateway(map, Transport::Tcp);
    startWith(definitions({gateway.tcpInterface()}, false, 12));
    Json::Value params;
    params["identifier"] = kIdentifier;
    const Json::Value started = rpcCall("startDiscovery", params);
    ASSERT_TRUE(started["result"]["scanId"].isString()) << started;
    Json::Value id;
    // The scan runs on after startDiscovery has answered, so its id is what ties the later status
    // requests to it.
    id["scanId"] = started["result"]["scanId"];
    Json::Value status;
    // Bounds the polling: a scan that never finishes fails the state check below instead of
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        status = rpcCall("getDiscoveryStatus", id)["result"];
    } while (status["state"] == "running" && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(status["state"], "done") << status;
    // One probe per unit id, whether a device or an exception answered it.
    EXPECT_EQ(status["probesDone"], 12) << status;
    // The blocking scan is started after the background one has ended, and it must return the same
    // finds in the same order.
    EXPECT_EQ(status["finds"], discover()["result"]);
    ASSERT_EQ(status["finds"].size(), 2u) << status;
    EXPECT_EQ(status["finds"][1]["connectionParams"],
              simulatedTcpConnection(gateway, kIdentifier, 9));
}

// Fifty clients at once must share the device's single connection slot. A second connection opened
// beside the first would show up as a "rejected" line in the simulator's log, even if every client
// still got its values in the end.
TEST_F(ModbusTcp, ADeviceTakingOneConnectionAtATimeServesFiftyConcurrentRequestsInTurn) {
    SimulatedBus endpoint(deviceMap("tcp: {maxConnections: 1}\n"), Transport::Tcp);
    startWith(definitions({endpoint.tcpInterface()}, false, 1));
    const std::string connection = simulatedTcpConnection(endpoint, kIdentifier, 1);
    // Read once with no other client about, as the answer that each concurrent request must
    // reproduce.
    const Json::Value expected = currentData(connection);
    ASSERT_EQ(expected["result"].size(), 4u) << expected;
    // Atomic because all client threads may increment it. The threads just count mismatches, and
    // the check is made on the main thread.
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 50; ++i) {
        clients.emplace_back([&] {
            if (currentData(connection)["result"] != expected["result"]) ++failed;
        });
    }
    // Joining first makes the count final and keeps the locals that the threads capture by
    // reference alive for as long as they are used.
    for (auto& client : clients) client.join();
    EXPECT_EQ(failed.load(), 0);
    for (const std::string& line : endpoint.served()) {
        EXPECT_NE(line.rfind("rejected", 0), 0u) << line;
    }
}

}  // namespace
}  // namespace vantrel::test
