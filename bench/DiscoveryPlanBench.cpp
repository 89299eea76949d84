// The time a discovery takes to plan over a catalogue of 1000 definitions, through the real
// service, on the build of this tree and, when VANTREL_BASELINE_BINARY names one
// (scripts/bench-baseline.sh), on a baseline build: in each round both start afresh, side by
// side in network namespaces of their own, and take the plans in turn.
//
// What is measured, and why this way: startDiscovery answers with its scan id once the scan
// is planned, and probes on a thread of the scan's own; its answer and a getDiscoveryStatus
// that reports every probe of the plan ("probesTotal") mark the end of the plan from outside,
// and a build that plans after answering is still measured up to the end of its plan, since
// the status is asked until the total is there. Every definition names one serial port that
// does not exist, so a probe that runs meanwhile fails at once and takes the line from
// nobody, and each scan is cancelled before the next one starts. discoverDevices was the
// other candidate, but its answer also holds every probe of the scan. The two requests' own
// round trip (HTTP, JSON-RPC, a worker for the start, the network thread for the status) is
// measured on its own, as a cancelDiscovery and a getDiscoveryStatus of a scan that does not
// exist, right before each plan; the plan is the difference.
//
// Two plans: startDiscovery with "allModels" (every definition's identifier in turn, as
// discoverAllDevices), and startDiscovery of one identifier that one definition bears (the
// plan of discoverDevices). 10 probes per definition (addresses 1 to 10 at one baud rate).
// A plan's time differs from one start of the same binary to the next by more than between
// the samples of one start, so many short rounds of a fresh start.
#include "FigureTable.h"
#include "RpcConnection.h"
#include "RunningBuilds.h"
#include "ServiceBuilds.h"
#include "support/Isolation.h"
#include "support/ServiceFixture.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vantrel::test;
using vantrel::bench::FigureTable;
using vantrel::bench::RpcConnection;
using vantrel::bench::ServiceBuild;
using Clock = std::chrono::steady_clock;

constexpr int kDefinitions = 1000;
constexpr int kAddresses = 10;
constexpr int kRounds = 10;
constexpr int kSamples = 5;
constexpr int kWarmUp = 2;
constexpr auto kPlanDeadline = std::chrono::seconds(120);

// Definition i has the identifier "M<i>" and scans `port`, which does not exist.
std::string definitionsYaml(const std::string& port) {
    std::string yaml = "DeviceList:\n";
    for (int i = 0; i < kDefinitions; ++i) {
        const std::string id = std::to_string(i);
        yaml += "  - identifier: M" + id + "\n    manufacturer: Vantrel\n    model: Meter " + id +
                "\n    supportedInterfaces: [" + port +
                "]\n    baudRates: ['9600']\n"
                "    slaveIdRange: [1, " +
                std::to_string(kAddresses) +
                "]\n    parity: N\n    dataBits: 8\n    stopBits: 1\n"
                "    matchingReg: 0\n    matchingLength: 2\n    matchingValue: M\n"
                "    dataPointList: meter\n";
    }
    return yaml;
}

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

Json::Value scanParams(const std::string& scanId) {
    Json::Value params(Json::objectValue);
    params["scanId"] = scanId;
    return params;
}

// The two round trips of a plan's measure without a plan: a start on a worker that ends at
// once (a cancel of no scan) and a status on the network thread.
double floorMs(RpcConnection& rpc) {
    const auto begin = Clock::now();
    const bool answered = rpc.call("cancelDiscovery", scanParams("none")).isMember("error") &&
                          rpc.call("getDiscoveryStatus", scanParams("none")).isMember("error");
    const double took = milliseconds(Clock::now() - begin);
    if (!answered) {
        throw std::runtime_error("no error for a scan that does not exist");
    }
    return took;
}

// Milliseconds from the start of a scan until its status reports all `probes` of its plan;
// the scan is cancelled afterwards.
double planMs(RpcConnection& rpc, const Json::Value& params, Json::UInt64 probes) {
    const auto begin = Clock::now();
    const Json::Value started = rpc.call("startDiscovery", params);
    const std::string scanId = started["result"]["scanId"].asString();
    if (scanId.empty()) {
        throw std::runtime_error("startDiscovery answered " + started.toStyledString());
    }
    Json::Value status;
    do {
        status = rpc.call("getDiscoveryStatus", scanParams(scanId))["result"];
    } while (status["probesTotal"].asUInt64() != probes && status["state"] == "running" &&
             Clock::now() - begin < kPlanDeadline);
    const double took = milliseconds(Clock::now() - begin);
    rpc.call("cancelDiscovery", scanParams(scanId));
    if (status["probesTotal"].asUInt64() != probes) {
        throw std::runtime_error("the plan holds " + status["probesTotal"].asString() +
                                 " probes, not " + std::to_string(probes));
    }
    return took;
}

struct Plan {
    std::string figure;
    Json::Value params;
    Json::UInt64 probes;
};

std::vector<Plan> plans() {
    Json::Value all(Json::objectValue);
    all["identifier"] = "";
    all["allModels"] = true;
    Json::Value one(Json::objectValue);
    one["identifier"] = "M" + std::to_string(kDefinitions / 2);
    const std::string over = std::to_string(kDefinitions) + " definitions";
    return {{"discovery plan, all models, " + over, all, Json::UInt64{kDefinitions} * kAddresses},
            {"discovery plan, one model of " + over, one, Json::UInt64{kAddresses}}};
}

// One plan and its floor, recorded in `table` unless it is null (a warm-up).
void sample(RpcConnection& rpc, const Plan& plan, std::size_t build, FigureTable* table) {
    const double floor = floorMs(rpc);
    const double planned = planMs(rpc, plan.params, plan.probes);
    if (table == nullptr) {
        return;
    }
    table->add(plan.figure, "ms", build, planned - floor);
    table->add(plan.figure + ", as answered", "ms", build, planned);
    table->add("round trip of a start and a status", "ms", build, floor);
}

// One round: every build started afresh, side by side, each plan sampled on the builds in
// turn.
void measureRound(const std::vector<ServiceBuild>& builds, const std::string& work,
                  FigureTable& table) {
    vantrel::bench::RunningBuilds running(builds, work);
    for (const Plan& plan : plans()) {
        for (int i = 0; i < kWarmUp + kSamples; ++i) {
            for (const std::size_t b : vantrel::bench::turn(running.size(), i)) {
                sample(running.rpc(b), plan, b, i < kWarmUp ? nullptr : &table);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Port 8383 and the catalogue folders of this run belong to this process alone.
    if (!isolateOrSay()) {
        return 1;
    }
    const int rounds = vantrel::bench::roundsFrom(argc, argv, kRounds);
    const std::vector<ServiceBuild> builds = vantrel::bench::serviceBuilds();
    const TempDir work;
    work.write("devices.d/meters.yaml", definitionsYaml(work.path() + "/no-such-line"));
    work.write("datapoints.d/meter.yaml", minimalDataPointListYaml());
    FigureTable table(builds);
    try {
        for (int round = 0; round < rounds; ++round) {
            measureRound(builds, work.path(), table);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%d rounds of a fresh start, %d samples of each plan per round and build\n", rounds,
                kSamples);
    table.print();
    return 0;
}
