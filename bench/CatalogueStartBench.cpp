// Start-up of the real service on catalogues of 10, 100, 1000 and 10,000 definitions that
// name 5 datapoint lists in turn (10 blocks of 10 "uint16" fields each), on the build of this
// tree and, when VANTREL_BASELINE_BINARY names one (scripts/bench-baseline.sh), on a baseline
// build, the two started in turn, start by start, in the same run. Prints per size and build the
// resident memory (VmRSS) 2 s after "Server started successfully" and the time from the fork until
// that line, the medians of the rounds (5 unless given as argument) with the ratio current /
// baseline. Then, for the current build, the growth per 1000 definitions against the
// 10-definition catalogue, beside what the definitions' yaml-cpp document alone holds (parsed
// in this process): the service keeps no definition nodes, so the growth should stay far below
// it.
#include "FigureTable.h"
#include "ServiceBuilds.h"
#include "TimedStart.h"
#include "support/Isolation.h"
#include "support/ServiceFixture.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

#include <malloc.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vantrel::test;
using vantrel::bench::FigureTable;
using vantrel::bench::ServiceBuild;

constexpr int kLists = 5;
constexpr int kSizes[] = {10, 100, 1000, 10000};
constexpr int kRounds = 5;
// Starts per round and build: each is timed, the last one's memory is read as well. A start
// of 0.1 s varies by tens of percent on a busy machine, so it takes more samples than memory.
constexpr int kStartsPerRound = 4;
constexpr auto kSettle = std::chrono::seconds(2);
constexpr double kTargetKbPer1000 = 2048;    // the lists are the same at every size
constexpr double kTargetStartSeconds = 0.3;  // for 1000 definitions

std::string definitionsYaml(int count) {
    return discoverableDefinitions(count,
                                   [](int i) { return "list" + std::to_string(i % kLists); });
}

// Heap bytes that the parsed document of this text holds, in kB.
double documentKb(const std::string& yaml) {
    const std::size_t before = mallinfo2().uordblks;
    const YAML::Node document = YAML::Load(yaml);
    const std::size_t after = mallinfo2().uordblks;
    return static_cast<double>(after - before) / 1024.0;
}

// The working folder of one size, written once for every start on it.
struct Catalogue {
    int definitions = 0;
    double documentKb = 0;
    std::unique_ptr<TempDir> work = std::make_unique<TempDir>();
};

Catalogue catalogueOf(int definitions) {
    Catalogue catalogue;
    catalogue.definitions = definitions;
    const std::string yaml = definitionsYaml(definitions);
    catalogue.work->write("devices.d/meters.yaml", yaml);
    for (int list = 0; list < kLists; ++list) {
        catalogue.work->write("datapoints.d/list" + std::to_string(list) + ".yaml",
                              tenBlocksOfTenFieldsYaml());
    }
    catalogue.documentKb = documentKb(yaml);
    return catalogue;
}

std::string rssFigure(int definitions) {
    return "VmRSS after start, " + std::to_string(definitions) + " definitions";
}

std::string startFigure(int definitions) {
    return "start-up, " + std::to_string(definitions) + " definitions";
}

// One start of `build` on the catalogue, its memory read too when `memory`; false when it
// did not start.
bool measureStart(const Catalogue& catalogue, const ServiceBuild& build, std::size_t index,
                  bool memory, FigureTable& table) {
    const vantrel::bench::TimedStart start = startTimed(build, catalogue.work->path());
    if (start.seconds < 0) {
        std::fprintf(stderr, "%s did not start on %d definitions:\n%s", build.label.c_str(),
                     catalogue.definitions, start.service->stderrText().c_str());
        return false;
    }
    table.add(startFigure(catalogue.definitions), "s", index, start.seconds);
    if (!memory) {
        return true;
    }
    std::this_thread::sleep_for(kSettle);
    const long kb = residentKb(start.service->pid());
    table.add(rssFigure(catalogue.definitions), "MiB", index, static_cast<double>(kb) / 1024.0);
    return kb > 0;
}

// Every start of a round goes to the builds in turn, so that a change of the machine's load
// falls on both alike; the memory is read at the last start of each round.
bool measureStarts(const Catalogue& catalogue, const std::vector<ServiceBuild>& builds, int rounds,
                   FigureTable& table) {
    bool ok = true;
    for (int i = 0; i < rounds * kStartsPerRound; ++i) {
        const bool memory = i % kStartsPerRound == kStartsPerRound - 1;
        for (const std::size_t b : vantrel::bench::turn(builds.size(), i)) {
            ok = measureStart(catalogue, builds[b], b, memory, table) && ok;
        }
    }
    return ok;
}

double per1000(double amount, int definitions, int baseline) {
    return amount * 1000.0 / (definitions - baseline);
}

// The growth lines of the current build (the last column), against the targets.
bool printGrowth(const FigureTable& table, const std::vector<Catalogue>& catalogues) {
    const std::size_t current = table.builds() - 1;
    const Catalogue& base = catalogues.front();
    const double baseMb = table.median(rssFigure(base.definitions), current);
    bool ok = true;
    for (const Catalogue& c : catalogues) {
        if (c.definitions == base.definitions) {
            continue;
        }
        const double mb = table.median(rssFigure(c.definitions), current);
        const double growth = per1000((mb - baseMb) * 1024.0, c.definitions, base.definitions);
        const double documents =
            per1000(c.documentKb - base.documentKb, c.definitions, base.definitions);
        const double seconds = table.median(startFigure(c.definitions), current);
        const bool fits =
            growth <= kTargetKbPer1000 && (c.definitions != 1000 || seconds < kTargetStartSeconds);
        ok = ok && fits;
        std::printf(
            "catalogue growth: %5d definitions against %d: %.0f kB per 1000 definitions (target "
            "at most %.0f kB; their yaml-cpp document alone holds %.0f kB)%s: %s\n",
            c.definitions, base.definitions, growth, kTargetKbPer1000, documents,
            c.definitions == 1000 ? ", start-up target under 0.3 s" : "", fits ? "ok" : "FAILED");
    }
    std::fflush(stdout);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Port 8383 and the catalogue folders of this run belong to this process alone.
    if (!isolateOrSay()) {
        return 1;
    }
    const int rounds = vantrel::bench::roundsFrom(argc, argv, kRounds);
    const std::vector<ServiceBuild> builds = vantrel::bench::serviceBuilds();
    FigureTable table(builds);
    std::vector<Catalogue> catalogues;
    bool started = true;
    for (const int size : kSizes) {
        catalogues.push_back(catalogueOf(size));
        started = measureStarts(catalogues.back(), builds, rounds, table) && started;
    }
    std::printf(
        "catalogues of %d lists of 10 blocks of 10 fields; %d rounds of %d starts per build, "
        "memory %lld s after the last start of a round\n",
        kLists, rounds, kStartsPerRound, static_cast<long long>(kSettle.count()));
    table.print();
    const bool ok = printGrowth(table, catalogues);
    return started && ok ? 0 : 1;
}
