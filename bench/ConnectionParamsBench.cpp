// Parse of a 1 MB connection string against one std::string::find scan of the same string: the
// parse runs eight searches, each linear, so the ratio must stay a small constant.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "link/ConnectionParams.h"

namespace {

constexpr std::size_t megabyte = std::size_t(1) << 20;

const std::string tail =
    "identifier=M1;port=/dev/ttyUSB0;baud=9600;parity=N;data=8;stop=1;slaveid=3";

std::string repeated(const std::string& piece, std::size_t size) {
    std::string text;
    while (text.size() < size) text += piece;
    return text;
}

struct Input {
    const char* name;
    std::string text;
};

// One long value, and every key broken by a line end so that each search restarts often and
// finds its pair only at the very end.
const std::vector<Input> inputs = {
    {"long value", "modbusrtu://identifier=" + std::string(megabyte, 'A') + ";" + tail},
    {"broken keys",
     "m://" + repeated("identifier=port=baud=parity=data=stop=slaveid=\r", megabyte) + tail},
};

void parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto params = vantrel::parseConnectionParams(text);
        benchmark::DoNotOptimize(params);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void findScan(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto at = text.find("slaveid=;");  // absent: one scan of the whole string
        benchmark::DoNotOptimize(at);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Keeps the time per iteration of each run, for the ratios printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // With repetitions, the mean stands for the benchmark.
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean") {
                nanoseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
    for (const auto& input : inputs) {
        benchmark::RegisterBenchmark((std::string("parse/") + input.name).c_str(), parse,
                                     input.text)
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark((std::string("find/") + input.name).c_str(), findScan,
                                     input.text)
            ->Unit(benchmark::kNanosecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& input : inputs) {
        const double parseNs = reporter.nanoseconds[std::string("parse/") + input.name];
        const double findNs = reporter.nanoseconds[std::string("find/") + input.name];
        if (parseNs <= 0 || findNs <= 0) continue;
        const double perMegabyte = parseNs / 1e6 * double(megabyte) / double(input.text.size());
        std::printf("%s: parse %.3f ms per 1 MB, %.1f times one std::string::find scan\n",
                    input.name, perMegabyte, parseNs / findNs);
    }
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
