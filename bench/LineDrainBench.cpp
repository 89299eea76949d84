// What draining costs, on links to a simulated line. A healthy read of block 1 right after a
// healthy block 0 is the baseline. After block 0 timed out, the read of block 1 of the same
// slave first drains the line until a late answer can no longer start (one response timeout
// more) and has stayed quiet; the extra time is printed against the response timeout itself.
// A read of another slave after the timeout needs no drain (the address rule), so its extra
// time against the baseline should be nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "link/RtuLink.h"
#include "support/SimulatedBus.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vantrel;

constexpr int kSamples = 9;
constexpr int kHealthySamples = 500;

const char* const kMap = R"(devices:
  - slave: 2
    registers: {100: [1, 2, 3, 4], 200: [5, 6, 7, 8], 300: [9, 9, 9, 9]}
    fault: {mode: silent, registers: [300]}
  - slave: 3
    registers: {200: [5, 6, 7, 8]}
)";

ConnectionParams params(const std::string& port, int slave) {
    ConnectionParams p;
    p.identifier = "BENCH";
    p.port = port;
    p.baud = "9600";
    p.parity = 'N';
    p.data = 8;
    p.stop = '1';
    p.slaveid = slave;
    return p;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Block 0 (registers 100, or the silent 300), then block 1 (200) of `secondSlave`, each on its
// own link as two requests would; returns the time of the second read.
double secondRead(const vantrel::test::SimulatedBus& bus, int firstStart, int secondSlave,
                  const LinkOptions& options, bool& ok) {
    std::vector<uint16_t> words;
    {
        const auto first = RtuLink::open(params(bus.port(), 2), options);
        ok = first != nullptr;
        if (ok) {
            first->readRegisters(firstStart, 4, words);
        }
    }
    const auto begin = Clock::now();
    const auto second = RtuLink::open(params(bus.port(), secondSlave), options);
    ok = ok && second && second->readRegisters(200, 4, words) && words[0] == 5;
    return ms(Clock::now() - begin);
}

struct Figures {
    double healthy;
    double afterTimeoutSame;
    double afterTimeoutOther;
};

Figures measure(const vantrel::test::SimulatedBus& bus, const LinkOptions& options, int& failures) {
    std::vector<double> healthy;
    std::vector<double> same;
    std::vector<double> other;
    bool ok = true;
    for (int i = 0; i < kHealthySamples; ++i) {
        healthy.push_back(secondRead(bus, 100, 2, options, ok));
        failures += !ok;
    }
    for (int i = 0; i < kSamples; ++i) {
        same.push_back(secondRead(bus, 300, 2, options, ok));
        failures += !ok;
        other.push_back(secondRead(bus, 300, 3, options, ok));
        failures += !ok;
    }
    return {median(healthy), median(same), median(other)};
}

}  // namespace

int main() {
    const vantrel::test::SimulatedBus bus(kMap);
    int failures = 0;
    std::printf("read of block 1 on a new link, medians (%d healthy samples, %d after a timeout)\n",
                kHealthySamples, kSamples);
    for (const uint32_t timeoutMs : {500u, 100u}) {
        LinkOptions options;
        options.responseTimeout = LinkOptions::Timeout{0, timeoutMs * 1000};
        const Figures f = measure(bus, options, failures);
        const double extraSame = f.afterTimeoutSame - f.healthy;
        const double extraOther = f.afterTimeoutOther - f.healthy;
        std::printf(
            "timeout %u ms: after a healthy block %.3f ms; after a timed-out block of the same "
            "slave %.1f ms (extra %.1f ms = %.3f x the timeout; the rule: 1.1 timeouts, 8 "
            "characters and 20 ms of quiet = %.3f); of another slave %.3f ms (extra %.3f ms)\n",
            timeoutMs, f.healthy, f.afterTimeoutSame, extraSame, extraSame / timeoutMs,
            1.1 + (20.0 + 8 * 10 * 1000.0 / 9600) / timeoutMs, f.afterTimeoutOther, extraOther);
    }
    std::printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
