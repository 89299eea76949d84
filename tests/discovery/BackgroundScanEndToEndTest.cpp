// Background scans through the service binary: startDiscovery, getDiscoveryStatus and
// cancelDiscovery as a client sees them, against simulated lines.
#include "DiscoveryCatalogue.h"

#include "common/ConsoleText.h"
#include "support/ConsoleLines.h"
#include "support/HttpClient.h"
#include "support/Isolation.h"
#include "support/ServiceProcess.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <thread>

namespace vantrel {
namespace {

using test::definitionYaml;
using Clock = std::chrono::steady_clock;

std::string lineWith(const std::vector<int>& slaves) {
    std::string map = "baud: 9600\ndevices:\n";
    for (const int slave : slaves) {
        const std::string n = std::to_string(slave);
        map += "  - slave: " + n + "\n    registers: {0: \"AB\", 20: \"S" + n + "\"}\n";
    }
    return map;
}

std::size_t entriesIn(const std::string& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

// What each descriptor of a folder such as /proc/PID/fd points at, one per line.
std::string targetsIn(const std::string& folder) {
    std::string targets;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code ignored;
        targets += entry.path().filename().string() + " -> " +
                   std::filesystem::read_symlink(entry.path(), ignored).string() + "\n";
    }
    return targets;
}

class BackgroundScan : public ::testing::Test {
  protected:
    void SetUp() override { VANTREL_REQUIRE_ISOLATION(); }

    void start(const std::vector<std::string>& definitions) {
        test::writeCatalogue(dir_, definitions);
        service_ = std::make_unique<test::ServiceProcess>(dir_.path());
        ASSERT_TRUE(service_->waitForStart()) << "the service did not start";
    }

    static Json::Value call(const std::string& method, const std::string& member,
                            const std::string& value, bool allModels = false) {
        Json::Value params;
        params[member] = value;
        if (allModels) {
            params["allModels"] = true;
        }
        return test::rpcCall(method, params);
    }
    // The scanId of a new scan; the test fails when there is none.
    static std::string startScan(const std::string& identifier = "M1", bool allModels = false) {
        const Json::Value answer = call("startDiscovery", "identifier", identifier, allModels);
        EXPECT_TRUE(answer["result"]["scanId"].isString()) << answer;
        return answer["result"]["scanId"].asString();
    }
    static Json::Value status(const std::string& id) {
        return call("getDiscoveryStatus", "scanId", id)["result"];
    }
    static Json::Value cancel(const std::string& id) {
        return call("cancelDiscovery", "scanId", id)["result"];
    }
    // The status once the scan has left "running".
    static Json::Value ended(const std::string& id) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            const Json::Value now = status(id);
            if (now["state"] != "running" || Clock::now() > deadline) {
                return now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Waits until the scan has made at least `probes` probes.
    static void awaitProbes(const std::string& id, unsigned probes) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (status(id)["probesDone"].asUInt() < probes) {
            ASSERT_LT(Clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string proc(const char* what) const {
        return "/proc/" + std::to_string(service_->pid()) + "/" + what;
    }

    test::TempDir dir_;
    std::unique_ptr<test::ServiceProcess> service_;
};

// While running, the finds so far; once done, the answer of the procedure it scans as.
TEST_F(BackgroundScan, ReportsProgressThenTheAnswerOfTheSynchronousScan) {
    const test::SimulatedBus a(lineWith({2, 7}));
    const test::SimulatedBus b(lineWith({1}));
    start({definitionYaml(a.port(), {{"slaveIdRange", "[1, 8]"}}),
           definitionYaml(b.port(), {{"slaveIdRange", "[1, 3]"}, {"identifier", "M2"}})});
    for (const bool allModels : {false, true}) {
        const std::string id = startScan("M1", allModels);
        awaitProbes(id, 3);
        const Json::Value running = status(id);
        if (running["state"] == "running") {
            EXPECT_GE(running["finds"].size(), 1u) << running;
            EXPECT_EQ(running["probesTotal"], allModels ? 11 : 8) << running;
        }
        const Json::Value done = ended(id);
        const Json::Value sync =
            call(allModels ? "discoverAllDevices" : "discoverDevices", "identifier", "M1");
        EXPECT_EQ(done["state"], "done") << done;
        EXPECT_EQ(done["probesDone"], allModels ? 11 : 8) << done;
        EXPECT_EQ(done["probesTotal"], done["probesDone"]) << done;
        EXPECT_GT(done["elapsedSeconds"].asDouble(), 0.5) << done;  // six silent addresses at least
        EXPECT_EQ(done["finds"], sync["result"]) << done << sync;
        EXPECT_FALSE(done.isMember("error")) << done;
    }
    const Json::Value unknownModel = ended(startScan("NONE"));
    EXPECT_EQ(unknownModel["state"], "done");
    EXPECT_EQ(unknownModel["finds"], Json::Value(Json::arrayValue));
    EXPECT_EQ(unknownModel["probesTotal"], 0);
}

TEST_F(BackgroundScan, AFailedScanCarriesTheErrorOfTheSynchronousScan) {
    const test::SimulatedBus bus(lineWith({2}));
    start({definitionYaml(bus.port(), {{"slaveIdRange", "[2, 2]"}}),
           definitionYaml(bus.port(), {{"slaveIdRange", "[2, 2]"}, {"parity", std::nullopt}})});
    const Json::Value failed = ended(startScan());
    const Json::Value sync = call("discoverDevices", "identifier", "M1");
    EXPECT_EQ(failed["state"], "failed") << failed;
    ASSERT_TRUE(sync.isMember("error")) << sync;
    EXPECT_EQ(failed["error"], sync["error"]) << failed;
    EXPECT_EQ(failed["finds"], sync["error"]["data"]) << failed;
    EXPECT_EQ(failed["probesDone"], 1);
}

// Cancel answers after the probe in flight; nothing is probed afterwards.
TEST_F(BackgroundScan, CancelStopsTheScanAfterTheProbeInFlightKeepingItsFinds) {
    const test::SimulatedBus bus(lineWith({1}));
    start({definitionYaml(bus.port(), {{"slaveIdRange", "[1, 100]"}})});
    const std::string id = startScan();
    awaitProbes(id, 3);
    const auto before = Clock::now();
    const Json::Value cancelled = cancel(id);
    const std::chrono::duration<double> took = Clock::now() - before;
    EXPECT_LT(took.count(), 0.2);
    EXPECT_EQ(cancelled["state"], "cancelled") << cancelled;
    EXPECT_EQ(cancelled["finds"].size(), 1u) << cancelled;
    EXPECT_LT(cancelled["probesDone"].asUInt(), 100u);
    const std::size_t served = bus.served().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(bus.served().size(), served);
    EXPECT_EQ(status(id), cancelled);
    EXPECT_EQ(test::linesStartingWith(service_->stdoutLines(), text::kDiscoveryPassStopped).size(),
              1u);
    // A scan that has ended keeps its state.
    const std::string other = startScan("NONE");
    EXPECT_EQ(ended(other)["state"], "done");
    EXPECT_EQ(cancel(other)["state"], "done");
}

TEST_F(BackgroundScan, AnUnknownIdOrABadMemberIsAnInvalidParamsError) {
    start({});
    for (const char* method : {"getDiscoveryStatus", "cancelDiscovery"}) {
        const Json::Value answer = call(method, "scanId", "no-such-scan");
        EXPECT_EQ(answer["error"]["code"], -32602) << answer;
        EXPECT_NE(answer["error"]["message"].asString().find("\"no-such-scan\""), std::string::npos)
            << answer;
    }
    Json::Value params;
    params["identifier"] = "M1";
    params["allModels"] = "yes";
    EXPECT_EQ(test::rpcCall("startDiscovery", params)["error"]["code"], -32602);
    params.removeMember("identifier");
    params["allModels"] = true;
    EXPECT_EQ(test::rpcCall("startDiscovery", params)["error"]["code"], -32602);
}

// Four scans run at once; a fifth is refused. Of the ended scans the last 16 are kept.
TEST_F(BackgroundScan, RunsFourAtOnceAndKeepsTheLastSixteenEnded) {
    const test::SimulatedBus bus(lineWith({100}));
    start({definitionYaml(bus.port(), {{"slaveIdRange", "[1, 200]"}}),
           definitionYaml("/nonexistent/tty", {{"identifier", "QUICK"}})});
    std::vector<std::string> long_;
    for (int n = 0; n < 4; ++n) {
        long_.push_back(startScan());
    }
    const Json::Value fifth = call("startDiscovery", "identifier", "M1");
    EXPECT_EQ(fifth["error"]["code"], -32603) << fifth;
    EXPECT_NE(fifth["error"]["message"].asString().find("4 scans are running"), std::string::npos)
        << fifth;
    for (const auto& id : long_) {
        EXPECT_EQ(cancel(id)["state"], "cancelled");
    }
    std::vector<std::string> quick;
    for (int n = 0; n < 17; ++n) {
        quick.push_back(startScan("QUICK"));
        EXPECT_EQ(ended(quick.back())["state"], "done");
    }
    for (const std::string& id : {long_[0], long_[3], quick[0]}) {
        EXPECT_EQ(call("getDiscoveryStatus", "scanId", id)["error"]["code"], -32602) << id;
    }
    EXPECT_EQ(status(quick[1])["state"], "done");
    EXPECT_EQ(status(quick[16])["probesDone"], 3);
}

// Two scans and reads of one line take turns exchange by exchange: the reads are answered
// while both scans go on, and every answer is right.
TEST_F(BackgroundScan, TwoScansAndAReadOfOneLineTakeTurns) {
    const test::SimulatedBus bus(lineWith({1, 5}));
    start({definitionYaml(bus.port(), {{"slaveIdRange", "[1, 12]"}})});
    const std::string first = startScan();
    const std::string second = startScan();
    awaitProbes(first, 2);
    awaitProbes(second, 2);
    Json::Value params;
    params["connectionParams"] = "modbusrtu://identifier=M1;port=" + bus.port() +
                                 ";baud=9600;parity=N;data=8;stop=1;slaveid=1";
    params["block"] = 0;
    const Json::Value data = test::rpcCall("getCurrentData", params);
    EXPECT_EQ(data["result"][0]["serial"], "S1") << data;
    EXPECT_EQ(status(first)["state"], "running");
    EXPECT_EQ(status(second)["state"], "running");
    const Json::Value sync = call("discoverDevices", "identifier", "M1");
    EXPECT_EQ(sync["result"].size(), 2u) << sync;
    for (const auto& id : {first, second}) {
        EXPECT_EQ(ended(id)["finds"], sync["result"]);
    }
    std::map<int, int> probesOf;
    for (const auto& entry : bus.served()) {
        const auto at = entry.find("slave=");
        ++probesOf[std::stoi(entry.substr(at + 6))];
    }
    EXPECT_EQ(probesOf[1], 4);  // three probes and the read
    for (int address = 2; address <= 12; ++address) {
        EXPECT_EQ(probesOf[address], 3) << address;
    }
}

// Every scan, ended by itself or cancelled, gives back its threads and descriptors.
TEST_F(BackgroundScan, HundredScansLeaveNoThreadOrDescriptor) {
    const test::SimulatedBus a(lineWith({1}));
    const test::SimulatedBus b(lineWith({2}));
    start({definitionYaml(a.port(), {{"slaveIdRange", "[1, 2]"}}),
           definitionYaml(b.port(), {{"slaveIdRange", "[1, 2]"}, {"identifier", "M2"}})});
    ended(startScan("M1", true));
    // The connection of the last call may still be closing, so the counts before may hold it
    // and the counts after may not: what is left over shows as more, never as fewer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t threads = entriesIn(proc("task"));
    const std::size_t descriptors = entriesIn(proc("fd"));
    const std::string before = targetsIn(proc("fd"));
    for (int n = 0; n < 100; ++n) {
        const std::string id = startScan(n % 2 == 0 ? "M1" : "M2", n % 3 == 0);
        if (n % 5 == 0) {
            cancel(id);
        } else {
            EXPECT_EQ(ended(id)["state"], "done");
        }
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while ((entriesIn(proc("task")) > threads || entriesIn(proc("fd")) > descriptors) &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LE(entriesIn(proc("task")), threads);
    EXPECT_LE(entriesIn(proc("fd")), descriptors) << "before:\n"
                                                  << before << "after:\n"
                                                  << targetsIn(proc("fd"));
}

// A stop does not wait for scans: the background one and the one a request runs end after
// their probe in flight, the request is answered (as cancelled), and the service ends as
// usual.
TEST_F(BackgroundScan, AStopCancelsEveryScan) {
    const test::SimulatedBus bus(lineWith({1}));
    start({definitionYaml(bus.port(), {{"slaveIdRange", "[1, 200]"}})});  // about 20 s each
    const std::string id = startScan();
    awaitProbes(id, 3);
    auto request =
        std::async(std::launch::async, [] { return call("discoverDevices", "identifier", "M1"); });
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (bus.served().size() < 4 && Clock::now() < deadline) {  // the request probes too
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    ASSERT_EQ(::kill(service_->pid(), SIGTERM), 0);
    EXPECT_EQ(service_->waitForExit(std::chrono::seconds(5)), 0);
    const Json::Value answer = request.get();  // the error of a scan cancelled before its end
    EXPECT_EQ(answer["id"], 1) << answer;
    EXPECT_NE(answer["error"]["message"].asString().find("cancelled"), std::string::npos) << answer;
    EXPECT_EQ(service_->stdoutLines().back(), text::kServerStopped);
}

}  // namespace
}  // namespace vantrel
