// The CPU that the service spends per getCurrentData (user and system time of the whole
// process, from /proc/<pid>/stat, over thousands of requests), for one block of 10 registers
// (9 fields of the common types) and for one block of 125 "uint16" fields, on the build of this
// tree and, when VANTREL_BASELINE_BINARY names one (scripts/bench-baseline.sh), on a baseline
// build, against the same simulated devices: in each round both start afresh, side by side in
// network namespaces of their own, and take batches of requests in turn, so that a change of
// the machine's load weighs on both alike.
//
// The requests go one after the other on one kept-alive connection, as a controller polls,
// round 16 simulated lines, so that each finds its line quiet after the silent interval the
// link keeps and none waits for it. Every answer is checked for the block's last value: a fast
// answer without the values would prove nothing. The wall time per request is printed beside
// it; on a pseudo-terminal it is mostly that silent interval.
#include "FigureTable.h"
#include "ProcessCpu.h"
#include "RpcConnection.h"
#include "RunningBuilds.h"
#include "ServiceBuilds.h"
#include "support/Isolation.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vantrel::test;
using vantrel::bench::FigureTable;
using vantrel::bench::RpcConnection;
using vantrel::bench::ServiceBuild;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 16;
constexpr int kWide = 125;  // fields of the wide block, one register each, from register 200
constexpr int kRounds = 5;
// Per block, round and build: kBatches batches of kBatch requests, some 25 clock ticks of CPU
// at least in all.
constexpr int kBatches = 10;
constexpr int kBatch = 100;
constexpr int kRequests = kBatches * kBatch;
constexpr int kWarmUp = 100;

// Block 0: the ten registers 100 to 109 (last field "r9", 19); block 1: registers 200 to 324
// in fields "f0" to "f124" (1000 to 1124).
std::string listYaml() {
    std::string yaml = oneBlockOfTenRegistersYaml();
    yaml += "  - start: 200\n    end: " + std::to_string(200 + kWide) + "\n    fields:\n";
    for (int i = 0; i < kWide; ++i) {
        yaml += "      - {type: uint16, gain: 1, mapping: {names: [f" + std::to_string(i) + "]}}\n";
    }
    return yaml;
}

std::string mapYaml() {
    std::string wide;
    for (int i = 0; i < kWide; ++i) {
        wide += (i == 0 ? "" : ", ") + std::to_string(1000 + i);
    }
    return "devices:\n  - slave: 2\n    registers:\n"
           "      100: [10, 11, 12, 13, 14, 15, 16, 17, 18, 19]\n"
           "      200: [" +
           wide + "]\n";
}

struct Block {
    int index;
    std::string figure;
    std::string wallFigure;
    std::string lastValue;  // as the answer's text holds it
};

const std::vector<Block>& blocks() {
    static const std::vector<Block> all = {
        {0, "CPU per getCurrentData, 10 registers", "wall per getCurrentData, 10 registers",
         R"("r9":19)"},
        {1, "CPU per getCurrentData, 125 fields", "wall per getCurrentData, 125 fields",
         R"("f124":1124)"}};
    return all;
}

std::vector<std::string> calls(const std::vector<std::unique_ptr<SimulatedBus>>& buses, int block) {
    std::vector<std::string> bodies;
    for (const auto& bus : buses) {
        Json::Value params(Json::objectValue);
        params["connectionParams"] = simulatedConnection(bus->port(), "BENCH", 2);
        params["block"] = block;
        bodies.push_back(vantrel::bench::rpcBody("getCurrentData", params));
    }
    return bodies;
}

// `count` requests going round the lines; throws at an answer without the block's values.
void request(RpcConnection& rpc, const std::vector<std::string>& bodies, const Block& block,
             int count) {
    for (int i = 0; i < count; ++i) {
        const std::string answer = rpc.post(bodies[static_cast<std::size_t>(i) % bodies.size()]);
        if (answer.find(block.lastValue) == std::string::npos) {
            throw std::runtime_error(block.figure + ": the answer lacks the values: " + answer);
        }
    }
}

// The service's CPU and the wall time of one batch of requests.
struct Spent {
    double cpu = 0;
    double wall = 0;
};

Spent batch(pid_t pid, RpcConnection& rpc, const std::vector<std::string>& bodies,
            const Block& block) {
    const double cpuBefore = vantrel::bench::processCpuSeconds(pid);
    const auto begin = Clock::now();
    request(rpc, bodies, block, kBatch);
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    return {vantrel::bench::processCpuSeconds(pid) - cpuBefore, wall};
}

void measureBlock(vantrel::bench::RunningBuilds& running, const std::vector<std::string>& bodies,
                  const Block& block, FigureTable& table) {
    std::vector<Spent> spent(running.size());
    for (std::size_t b = 0; b < running.size(); ++b) {
        request(running.rpc(b), bodies, block, kWarmUp);
    }
    for (int i = 0; i < kBatches; ++i) {
        for (const std::size_t b : vantrel::bench::turn(running.size(), i)) {
            const Spent one = batch(running.pid(b), running.rpc(b), bodies, block);
            spent[b].cpu += one.cpu;
            spent[b].wall += one.wall;
        }
    }
    for (std::size_t b = 0; b < running.size(); ++b) {
        table.add(block.figure, "ms", b, spent[b].cpu * 1e3 / kRequests);
        table.add(block.wallFigure, "ms", b, spent[b].wall * 1e3 / kRequests);
    }
}

void measureRound(const std::vector<ServiceBuild>& builds, const std::string& work,
                  const std::vector<std::unique_ptr<SimulatedBus>>& buses, FigureTable& table) {
    vantrel::bench::RunningBuilds running(builds, work);
    for (const Block& block : blocks()) {
        measureBlock(running, calls(buses, block.index), block, table);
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
    work.write("devices.d/bench.yaml",
               "DeviceList:\n  - {identifier: BENCH, manufacturer: Vantrel, model: Bench, "
               "dataPointList: bench}\n");
    work.write("datapoints.d/bench.yaml", listYaml());
    std::vector<std::unique_ptr<SimulatedBus>> buses;
    for (int i = 0; i < kLines; ++i) {
        buses.push_back(std::make_unique<SimulatedBus>(mapYaml()));
    }
    FigureTable table(builds);
    try {
        for (int round = 0; round < rounds; ++round) {
            measureRound(builds, work.path(), buses, table);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf(
        "%d rounds of a fresh start, %d requests per block, round and build over %d lines, in "
        "batches of %d\n",
        rounds, kRequests, kLines, kBatch);
    table.print();
    return 0;
}
