// Start-up of the real service on catalogues of 10, 100, 1000 and 10,000 definitions that
// name 5 datapoint lists in turn (10 blocks of 10 "uint16" fields each). Prints per size the
// resident memory 2 s after "Server started successfully" and the time until that line, then
// the growth per 1000 definitions against the 10-definition catalogue of the same run, beside
// what the definitions' yaml-cpp document alone holds (parsed in this process): the service
// keeps no definition nodes, so the growth should stay far below it.
#include "support/Isolation.h"
#include "support/ServiceFixture.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

#include <malloc.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vantrel::test;
using Clock = std::chrono::steady_clock;

constexpr int kLists = 5;
constexpr int kSizes[] = {10, 100, 1000, 10000};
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

struct Start {
    int definitions = 0;
    long residentKb = -1;
    double seconds = 0;
    double documentKb = 0;
};

Start startOn(int definitions) {
    const TempDir work;
    const std::string yaml = definitionsYaml(definitions);
    work.write("devices.d/meters.yaml", yaml);
    for (int list = 0; list < kLists; ++list) {
        work.write("datapoints.d/list" + std::to_string(list) + ".yaml",
                   tenBlocksOfTenFieldsYaml());
    }
    Start start;
    start.definitions = definitions;
    start.documentKb = documentKb(yaml);
    const auto begin = Clock::now();
    ServiceProcess service(work.path());
    if (!service.waitForStart(120s)) {
        std::fprintf(stderr, "the service did not start on %d definitions\n", definitions);
        return start;
    }
    start.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::this_thread::sleep_for(2s);
    start.residentKb = residentKb(service.pid());
    return start;
}

double per1000(double amount, int definitions, int baseline) {
    return amount * 1000.0 / (definitions - baseline);
}

}  // namespace

int main() {
    // Port 8383 and the catalogue folders of this run belong to this process alone.
    isolateProcess();
    if (!isolated()) {
        std::fprintf(stderr, "needs its own namespaces: %s\n", isolationFailure().c_str());
        return 1;
    }
    std::vector<Start> starts;
    for (const int size : kSizes) {
        starts.push_back(startOn(size));
        if (starts.back().residentKb < 0) {
            return 1;
        }
    }
    const Start& base = starts.front();
    bool ok = true;
    char line[512];
    for (const Start& s : starts) {
        std::snprintf(line, sizeof line,
                      "catalogue start: %5d definitions over %d lists: VmRSS %7ld kB (%.2f x the "
                      "%d-definition start), start-up %.3f s (%.2f x)\n",
                      s.definitions, kLists, s.residentKb,
                      static_cast<double>(s.residentKb) / static_cast<double>(base.residentKb),
                      base.definitions, s.seconds, s.seconds / base.seconds);
        std::fputs(line, stdout);
    }
    for (const Start& s : starts) {
        if (s.definitions == base.definitions) {
            continue;
        }
        const double growth = per1000(static_cast<double>(s.residentKb - base.residentKb),
                                      s.definitions, base.definitions);
        const double documents =
            per1000(s.documentKb - base.documentKb, s.definitions, base.definitions);
        const bool fits = growth <= kTargetKbPer1000 &&
                          (s.definitions != 1000 || s.seconds < kTargetStartSeconds);
        ok = ok && fits;
        std::snprintf(line, sizeof line,
                      "catalogue growth: %5d definitions against %d: %.0f kB per 1000 "
                      "definitions (target at most %.0f kB; their yaml-cpp document alone holds "
                      "%.0f kB)%s: %s\n",
                      s.definitions, base.definitions, growth, kTargetKbPer1000, documents,
                      s.definitions == 1000 ? ", start-up target under 0.3 s" : "",
                      fits ? "ok" : "FAILED");
        std::fputs(line, stdout);
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
