// The simulator as a Modbus TCP endpoint against a plain libmodbus TCP master: what it answers,
// the connections it counts, and the misbehaviours the TCP tests rely on.

#include "link/ModbusContext.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace vantrel::test {
namespace {

using Transport = SimulatedBus::Transport;

// A bare TCP master at the endpoint; each call gives "" on success or the library's error.
class TcpMaster {
  public:
    // Connects at once but lets a test go on after a failure, so refusal can be tested as well as
    // success. The unit and the timeout are set before the connection is made.
    TcpMaster(const SimulatedBus& endpoint, int unit, int timeoutMs = 300)
        : ctx_(ModbusContext::tcp("127.0.0.1", std::to_string(endpoint.tcpPort()))) {
        modbus_set_slave(ctx_.get(), unit);
        // The last argument is in microseconds and libmodbus takes at most 999999 there, so
        // timeoutMs has to stay below 1000.
        modbus_set_response_timeout(ctx_.get(), 0, static_cast<uint32_t>(timeoutMs) * 1000);
        connected_ = ctx_.connect();
        // errno is read straight after the failed connect, before another library call can
        // overwrite it.
        if (!connected_) connectError_ = modbus_strerror(errno);
    }
    bool connected() const { return connected_; }
    const std::string& connectError() const { return connectError_; }
    std::string read(int address, int count, std::vector<uint16_t>& words) {
        // Gives libmodbus room for count registers, since it writes through the bare pointer;
        // after a failed read the caller finds zeros and not the words of an earlier one.
        words.assign(count, 0);
        return verdict(modbus_read_registers(ctx_.get(), address, count, words.data()));
    }
    std::string write(int address, uint16_t value) {
        return verdict(modbus_write_register(ctx_.get(), address, value));
    }

  private:
    // libmodbus reports failure as -1 and otherwise a count, which is dropped here.
    // modbus_strerror knows the Modbus exceptions as well as the system's errors.
    static std::string verdict(int rc) { return rc == -1 ? modbus_strerror(errno) : ""; }
    ModbusContext ctx_;
    bool connected_ = false;
    std::string connectError_;
};

// A list fills consecutive registers, here 100 to 103. Both units hold register 100 with different
// values, so an answer from the wrong unit would show. Tests put further top-level keys in front
// of this text.
const char* kDevices = R"(
devices:
  - slave: 1
    registers:
      100: [123, 0xFFFF, 1, 2]
  - slave: 7
    registers:
      100: [70]
)";

TEST(RtuSimTcp, AnswersItsUnitsAndCountsConnections) {
    SimulatedBus endpoint(kDevices, Transport::Tcp);
    // rfind with position 0 tests for a prefix: the endpoint listens on the loopback address,
    // followed by its port.
    EXPECT_EQ(endpoint.port().rfind("127.0.0.1:", 0), 0u) << endpoint.port();
    {
        TcpMaster master(endpoint, 1);
        ASSERT_TRUE(master.connected()) << master.connectError();
        std::vector<uint16_t> words;
        EXPECT_EQ(master.read(100, 4, words), "");
        EXPECT_EQ(words, (std::vector<uint16_t>{123, 0xFFFF, 1, 2}));
        EXPECT_EQ(master.write(101, 57), "");
    }
    TcpMaster unit7(endpoint, 7);
    std::vector<uint16_t> words;
    EXPECT_EQ(unit7.read(100, 1, words), "");
    EXPECT_EQ(words, (std::vector<uint16_t>{70}));
    // Read over a new connection, so the 57 written by the first master is kept by the endpoint
    // and not by the connection.
    EXPECT_EQ(endpoint.readBack(1, 100, 2), (std::vector<uint16_t>{123, 57}));
    // One connection each for master, unit7 and the readBack above.
    EXPECT_EQ(endpoint.awaitConnections(3), 3);
    const auto log = endpoint.served();
    EXPECT_NE(std::find(log.begin(), log.end(), "served slave=1 fc=06 addr=101 value=57"),
              log.end());
}

struct FaultCase {
    const char* name;
    const char* device;  // the keys of unit 1 after its registers
    const char* error;   // what the read of register 100 gives
};

class RtuSimTcpMisbehaves : public testing::TestWithParam<FaultCase> {};

TEST_P(RtuSimTcpMisbehaves, AsConfigured) {
    // The case's text continues the mapping of unit 1, which is why each one is indented by four
    // spaces and ends its line.
    const std::string map =
        std::string("devices:\n  - slave: 1\n    registers: {100: [5]}\n") + GetParam().device;
    SimulatedBus endpoint(map, Transport::Tcp);
    // 150 ms is well below the 400 ms of the "late" case, so that answer comes after the master
    // has given up.
    TcpMaster master(endpoint, 1, 150);
    ASSERT_TRUE(master.connected());
    std::vector<uint16_t> words;
    EXPECT_EQ(master.read(100, 1, words), GetParam().error);
}

// TCP frames carry no CRC, so badCrc damages the match of the transaction instead, and the master
// reports invalid data. halfFrame leaves the connection open and so ends in a timeout; hangUp
// closes it and is seen as a reset. The names become part of the test names, which allow letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, RtuSimTcpMisbehaves,
    testing::Values(
        FaultCase{"silent", "    silent: true\n", "Connection timed out"},
        FaultCase{"late", "    delay: {ms: 400}\n", "Connection timed out"},
        FaultCase{"exception", "    exception: {code: 2}\n", "Illegal data address"},
        FaultCase{"wrongTransaction", "    fault: {mode: badCrc}\n", "Invalid data"},
        FaultCase{"halfFrame", "    fault: {mode: halfFrame}\n", "Connection timed out"},
        FaultCase{"closedMidAnswer", "    fault: {mode: hangUp}\n", "Connection reset by peer"}),
    [](const testing::TestParamInfo<FaultCase>& c) { return std::string(c.param.name); });

TEST(RtuSimTcp, AGatewayAnswersAbsentUnitsWithItsException) {
    // absentException is a key of the whole endpoint. Unit 3 is not among the devices and gets
    // exception 11, whereas unit 7 below still answers for itself.
    SimulatedBus endpoint(std::string("absentException: 11\n") + kDevices, Transport::Tcp);
    TcpMaster absent(endpoint, 3);
    ASSERT_TRUE(absent.connected());
    std::vector<uint16_t> words;
    EXPECT_EQ(absent.read(100, 1, words), "Target device failed to respond");
    TcpMaster present(endpoint, 7);
    EXPECT_EQ(present.read(100, 1, words), "");
    const auto log = endpoint.served();
    EXPECT_NE(std::find(log.begin(), log.end(), "absent slave=3 fc=03 addr=100 count=1 code=11"),
              log.end());
}

TEST(RtuSimTcp, ARefusingEndpointAcceptsNothing) {
    SimulatedBus endpoint(std::string("tcp: {refuse: true}\n") + kDevices, Transport::Tcp);
    TcpMaster master(endpoint, 1);
    EXPECT_FALSE(master.connected());
    EXPECT_EQ(master.connectError(), "Connection refused");
    EXPECT_EQ(endpoint.connectionsAccepted(), 0);
}

// A device that takes one connection at a time closes a second one as it comes in.
TEST(RtuSimTcp, OneConnectionAtATimeClosesTheSecond) {
    SimulatedBus endpoint(std::string("tcp: {maxConnections: 1}\n") + kDevices, Transport::Tcp);
    TcpMaster first(endpoint, 1);
    std::vector<uint16_t> words;
    // This answer proves that the first connection has been taken, so the next one is certain to
    // be the second.
    ASSERT_EQ(first.read(100, 1, words), "");
    TcpMaster second(endpoint, 1);
    // The connect itself may succeed, because the system can complete it before the endpoint
    // closes it. The read is therefore what has to fail, and its error text is left open.
    EXPECT_NE(second.read(100, 1, words), "");
    EXPECT_EQ(first.read(100, 1, words), "");
    const auto log = endpoint.served();
    EXPECT_NE(std::find(log.begin(), log.end(), "rejected connection=2"), log.end());
}

}  // namespace
}  // namespace vantrel::test
