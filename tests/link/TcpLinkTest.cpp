// TcpLink against the simulated Modbus TCP endpoint: transfers, late answers and their
// transaction ids, failure lines, the allow rule, and one connection at a time per endpoint.
#include "link/RequestLink.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/ConsoleText.h"
#include "common/RequestErrors.h"
#include "support/SimulatedBus.h"

namespace vantrel {
namespace {

using test::SimulatedBus;
using Transport = SimulatedBus::Transport;

ConnectionParams endpointParams(const SimulatedBus& endpoint, int unit) {
    ConnectionParams params;
    params.scheme = kTcpScheme;
    params.identifier = "Meter";
    params.host = "127.0.0.1";
    params.tcpPort = endpoint.tcpPort();
    params.slaveid = unit;
    return params;
}

LinkOptions timeoutOf(uint32_t micros) {
    LinkOptions options;
    options.responseTimeout = LinkOptions::Timeout{micros / 1000000, micros % 1000000};
    return options;
}

EndpointAllowList allowing(const SimulatedBus& endpoint) {
    EndpointAllowList allowed;
    allowed.addInterface(endpoint.tcpInterface());
    return allowed;
}

const char* kMeter = R"(
devices:
  - slave: 1
    registers:
      0: [1000, 1001, 1002]
      100: [1, 2, 3]
    inputRegisters:
      0: [77]
    exception: {registers: [300], code: 2}
)";

TEST(TcpLink, ReadsAndWritesHoldingAndInputRegisters) {
    SimulatedBus endpoint(kMeter, Transport::Tcp);
    {
        const auto link = RequestLink::open(endpointParams(endpoint, 1), LinkOptions{});
        ASSERT_NE(link, nullptr);
        std::vector<uint16_t> words;
        ASSERT_TRUE(link->readRegisters(100, 3, words));
        EXPECT_EQ(words, (std::vector<uint16_t>{1, 2, 3}));
        ASSERT_TRUE(link->readInputRegisters(0, 1, words));
        EXPECT_EQ(words, (std::vector<uint16_t>{77}));
        EXPECT_TRUE(link->writeRegister(101, 57));
        EXPECT_TRUE(link->writeRegisters(102, {0, 58}));
        EXPECT_FALSE(link->readRegisters(300, 1, words));
        EXPECT_EQ(link->lastError(), "Illegal data address");
        EXPECT_FALSE(link->readRegisters(0, 126, words));  // the library sends nothing
        EXPECT_TRUE(link->readRegisters(0, 1, words));     // an exception leaves it usable
        EXPECT_EQ(words, (std::vector<uint16_t>{1000}));
    }
    EXPECT_EQ(endpoint.readBack(1, 100, 4), (std::vector<uint16_t>{1, 57, 0, 58}));
    EXPECT_EQ(endpoint.awaitConnections(2), 2);  // the link's one, and the read-back's
}

// libmodbus checks the transaction id of every answer: on one connection, the late answer to a
// read that timed out never passes for the answer to the next read, though both have the same
// shape (three registers).
TEST(TcpLink, TheTransactionIdKeepsALateAnswerFromBeingTaken) {
    SimulatedBus endpoint(std::string(kMeter) + "    delay: {ms: 300, requests: [1]}\n",
                          Transport::Tcp);
    ModbusContext ctx = ModbusContext::tcp("127.0.0.1", std::to_string(endpoint.tcpPort()));
    modbus_set_slave(ctx.get(), 1);
    modbus_set_response_timeout(ctx.get(), 0, 100000);
    ASSERT_TRUE(ctx.connect());
    std::vector<uint16_t> words(3);
    ASSERT_EQ(modbus_read_registers(ctx.get(), 0, 3, words.data()), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    modbus_set_response_timeout(ctx.get(), 2, 0);
    const int rc = modbus_read_registers(ctx.get(), 100, 3, words.data());
    EXPECT_EQ(rc, -1) << "the late answer passed: " << words[0];
    EXPECT_EQ(errno, EMBBADDATA);
    EXPECT_NE(words, (std::vector<uint16_t>{1000, 1001, 1002}));
}

// The link itself goes further: after a timed-out exchange it takes a new connection, so the
// next exchange gets its own answer.
TEST(TcpLink, ALateAnswerIsNeverTakenAndTheNextReadGetsItsOwn) {
    SimulatedBus endpoint(std::string(kMeter) + "    delay: {ms: 300, requests: [1]}\n",
                          Transport::Tcp);
    const auto link = RequestLink::open(endpointParams(endpoint, 1), timeoutOf(100000));
    ASSERT_NE(link, nullptr);
    std::vector<uint16_t> words;
    EXPECT_FALSE(link->readRegisters(0, 3, words));
    EXPECT_EQ(link->lastError(), "Connection timed out");
    // The late answer is on its way before the next request goes out.
    ASSERT_TRUE(endpoint.awaitLogLine("served slave=1 fc=03 addr=0 count=3"));
    ASSERT_TRUE(link->readRegisters(100, 3, words)) << link->lastError();
    EXPECT_EQ(words, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_TRUE(link->readRegisters(0, 3, words)) << link->lastError();
    EXPECT_EQ(words, (std::vector<uint16_t>{1000, 1001, 1002}));
    EXPECT_EQ(endpoint.awaitConnections(2), 2);
}

TEST(TcpLink, AConnectionClosedMidAnswerFailsAndTheNextReadReconnects) {
    SimulatedBus endpoint(std::string(kMeter) + "    fault: {mode: hangUp, requests: [1]}\n",
                          Transport::Tcp);
    const auto link = RequestLink::open(endpointParams(endpoint, 1), timeoutOf(500000));
    ASSERT_NE(link, nullptr);
    std::vector<uint16_t> words;
    EXPECT_FALSE(link->readRegisters(100, 3, words));
    ASSERT_TRUE(link->readRegisters(100, 3, words)) << link->lastError();
    EXPECT_EQ(words, (std::vector<uint16_t>{1, 2, 3}));
}

TEST(TcpLink, ARefusedConnectPrintsItsLineOrStaysQuiet) {
    SimulatedBus endpoint(std::string("tcp: {refuse: true}\n") + kMeter, Transport::Tcp);
    for (const bool report : {true, false}) {
        LinkOptions options;
        options.reportConnectFailure = report;
        testing::internal::CaptureStdout();
        const auto link = RequestLink::open(endpointParams(endpoint, 1), options);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(link, nullptr);
        EXPECT_EQ(out, report ? std::string(text::kConnectionFailed) + "Connection refused\n" : "");
    }
}

// libmodbus takes unit ids 0 to 247 and 255 over TCP.
TEST(TcpLink, AUnitIdTheLibraryRefusesSendsNothing) {
    SimulatedBus endpoint(kMeter, Transport::Tcp);
    const auto link = RequestLink::open(endpointParams(endpoint, 250), LinkOptions{});
    ASSERT_NE(link, nullptr);
    std::vector<uint16_t> words;
    EXPECT_FALSE(link->readRegisters(100, 1, words));
    EXPECT_FALSE(link->writeRegister(100, 1));
    EXPECT_EQ(link->lastError(), modbus_strerror(EINVAL));
    for (const std::string& line : endpoint.served()) {
        EXPECT_EQ(line.rfind("accepted", 0), 0u) << line;
    }
}

// An endpoint that no definition lists is refused before anything opens: no connection reaches
// the endpoint, though it listens.
TEST(TcpLink, ARequestForAnEndpointNotListedOpensNoConnection) {
    SimulatedBus endpoint(kMeter, Transport::Tcp);
    SimulatedBus listed(kMeter, Transport::Tcp);
    testing::internal::CaptureStderr();
    EXPECT_THROW(openRequestLink(endpointParams(endpoint, 1), LinkOptions{}, allowing(listed)),
                 InvalidParams);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string(text::kEndpointNotListed) + endpoint.tcpInterface() + "\n");
    // Connections are taken in the order they came, so once the allowed one is counted, a
    // connection of the refused request would have been counted before it.
    EXPECT_NE(openRequestLink(endpointParams(endpoint, 1), LinkOptions{}, allowing(endpoint)),
              nullptr);
    EXPECT_EQ(endpoint.awaitConnections(1), 1);
    EXPECT_TRUE(endpoint.awaitLogLine("closed connection=1"));
    EXPECT_EQ(endpoint.connectionsAccepted(), 1);
}

// A device that takes one connection at a time closes any second one; links to it take turns.
TEST(TcpLink, OneConnectionAtATimeServesFiftyConcurrentLinksInTurn) {
    SimulatedBus endpoint(std::string("tcp: {maxConnections: 1}\n") + kMeter, Transport::Tcp);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 50; ++t) {
        threads.emplace_back([&] {
            const auto link = RequestLink::open(endpointParams(endpoint, 1), timeoutOf(2000000));
            std::vector<uint16_t> words;
            if (!link || !link->readRegisters(100, 3, words) ||
                words != std::vector<uint16_t>{1, 2, 3}) {
                ++failed;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    int rejected = 0;
    for (const std::string& line : endpoint.served()) rejected += line.rfind("rejected", 0) == 0;
    EXPECT_EQ(rejected, 0);
}

// A name is resolved when the link opens, and each address it gives is tried in order: the
// endpoint listens on 127.0.0.1 only, and "localhost" may give ::1 first.
TEST(TcpLink, ANameReachesTheFirstOfItsAddressesThatTakesTheConnection) {
    SimulatedBus endpoint(kMeter, Transport::Tcp);
    ConnectionParams params = endpointParams(endpoint, 1);
    params.host = "localhost";
    const auto link = RequestLink::open(params, LinkOptions{});
    ASSERT_NE(link, nullptr);
    std::vector<uint16_t> words;
    ASSERT_TRUE(link->readRegisters(100, 3, words)) << link->lastError();
    EXPECT_EQ(words, (std::vector<uint16_t>{1, 2, 3}));
}

}  // namespace
}  // namespace vantrel
