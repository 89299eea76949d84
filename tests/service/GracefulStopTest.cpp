// SIGTERM and SIGINT stop the real service: no new connection, the running requests finish and
// are answered, one line, status 0; a second signal ends it at once.
#include "common/ConsoleText.h"
#include "link/ConnectionParams.h"
#include "support/HttpClient.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/writer.h>
#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Slave 1 answers each of its two export limit writes only after `delayMs`.
std::string slowInverter(int delayMs) {
    return "baud: 9600\n"
           "devices:\n"
           "  - slave: 1\n"
           "    registers:\n"
           "      0: [0, 0]\n"
           "      10: [7]\n"
           "      20: [7]\n"
           "    delay: {ms: " +
           std::to_string(delayMs) + ", registers: [10, 20]}\n";
}

std::string limitBlock(int address) {
    return "  - start: 0\n"
           "    end: 2\n"
           "    fields:\n"
           "      - type: uint16\n"
           "        address: " +
           std::to_string(address) +
           "\n"
           "        unit: percent\n"
           "        gain: 1\n"
           "        mapping: {write: exportLimit}\n";
}

std::string connectionTo(const std::string& port) {
    return simulatedConnection(port, "INV", 1);
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class GracefulStop : public ServiceFixture {
  protected:
    void startWithInverterOn(const SimulatedBus& bus) {
        port_ = bus.port();
        writeDefinitions("inverters.yaml", deviceListYaml({{"INV", "Vantrel", "VX", "inv"}}));
        writeDataPointList("inv", "DataPoints:\n" + limitBlock(10) + limitBlock(20));
        start();
    }

    std::future<Json::Value> setExportLimitAsync() {
        Json::Value params;
        params["connectionParams"] = connectionTo(port_);
        params["value"] = 57;
        params["nominalPower"] = 0;
        return std::async(std::launch::async,
                          [params] { return rpcCall("setExportLimit", params); });
    }

    // True while the service has the serial line open, that is while a request runs on it.
    bool holdsLine() {
        char resolved[PATH_MAX];
        if (realpath(port_.c_str(), resolved) == nullptr) {
            return false;
        }
        const std::string fds = "/proc/" + std::to_string(service().pid()) + "/fd";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
            if (std::filesystem::read_symlink(entry.path(), error).string() == resolved) {
                return true;
            }
        }
        return false;
    }

    void signal(int number) { ASSERT_EQ(::kill(service().pid(), number), 0); }

    static bool refusesConnections() { return !portOpen("127.0.0.1", 8383, 1s); }

  private:
    std::string port_;
};

class GracefulStopBySignal : public GracefulStop, public testing::WithParamInterface<int> {};

TEST_P(GracefulStopBySignal, IdleServiceStopsWithOneLineAndStatusZero) {
    start();
    signal(GetParam());
    EXPECT_EQ(service().waitForExit(10s), 0);
    EXPECT_EQ(service().stdoutLines(),
              (std::vector<std::string>{"Server started successfully", "Server stopped"}));
    // The catalogue is empty: its warning at start is all there is on standard error.
    const auto err = service().stderrLines();
    ASSERT_EQ(err.size(), 1u) << service().stderrText();
    EXPECT_EQ(err[0].rfind(text::kEmptyCatalogue, 0), 0u) << err[0];
}

INSTANTIATE_TEST_SUITE_P(Signals, GracefulStopBySignal, testing::Values(SIGTERM, SIGINT),
                         [](const auto& tested) {
                             return std::string(tested.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// The signal comes between the two writes of one request: the second write is still made, the
// client gets its answer, and only then does the process end.
TEST_F(GracefulStop, SetExportLimitRunningWhenSigtermArrivesCompletesItsWritesAndIsAnswered) {
    SimulatedBus bus(slowInverter(1500));
    startWithInverterOn(bus);
    auto answer = setExportLimitAsync();
    ASSERT_TRUE(eventually([&] { return bus.served().size() == 1; })) << "first write";

    signal(SIGTERM);
    ASSERT_TRUE(eventually(refusesConnections));
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "answered before the stop";

    const Json::Value result = answer.get()["result"];
    EXPECT_EQ(result["state"], "successful") << result;
    EXPECT_EQ(bus.served(), (std::vector<std::string>{"served slave=1 fc=06 addr=10 value=57",
                                                      "served slave=1 fc=06 addr=20 value=57"}));
    EXPECT_EQ(service().waitForExit(10s), 0);
    EXPECT_EQ(service().stdoutLines().back(), "Server stopped");
}

// With the stop limit of 1 s (a test build of the service), a request that needs 3 s is cut
// off, and the line says so.
TEST_F(GracefulStop, RequestsStillRunningAtTheLimitAreCutOff) {
    useServiceBinary(VANTREL_SHORT_LIMITS_SERVICE_BINARY);
    SimulatedBus bus(slowInverter(1500));
    startWithInverterOn(bus);
    auto answer = setExportLimitAsync();
    ASSERT_TRUE(eventually([&] { return holdsLine(); }));

    signal(SIGTERM);
    const auto signalled = Clock::now();
    EXPECT_EQ(service().waitForExit(10s), 1);
    EXPECT_GE(Clock::now() - signalled, std::chrono::seconds(VANTREL_SHORT_STOP_SECONDS));
    EXPECT_EQ(service().stdoutLines().back(), "Server stopped before every request was answered");
    EXPECT_EQ(answer.get()["result"], Json::Value());
}

TEST_F(GracefulStop, SecondSignalEndsTheProcessAtOnce) {
    SimulatedBus bus(slowInverter(1500));
    startWithInverterOn(bus);
    auto answer = setExportLimitAsync();
    ASSERT_TRUE(eventually([&] { return holdsLine(); }));

    signal(SIGTERM);
    ASSERT_TRUE(eventually(refusesConnections));
    signal(SIGINT);

    EXPECT_EQ(service().waitForExit(10s), 128 + SIGINT) << service().stderrText();
    EXPECT_EQ(answer.get()["result"], Json::Value()) << "the request was cut off";
    EXPECT_LT(bus.served().size(), 2u);
    EXPECT_NE(service().stdoutLines().back(), "Server stopped");
}

}  // namespace
}  // namespace vantrel::test
