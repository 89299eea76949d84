// What draining costs, on links to a simulated line. A healthy read of block 1 right after a
// healthy block 0 is the baseline. After block 0 timed out, the read of block 1 of the same
// slave first drains the line until a late answer can no longer start (one response timeout
// more) and has stayed quiet; the extra time is printed against the response timeout itself.
// A read of another slave after the timeout needs no drain (the address rule), so its extra
// time against the baseline should be nothing.
//
// Then what listening after each answer costs a healthy line: back-to-back reads on one link
// at 9600 8E1 (a silent interval of 4.01 ms), against bare libmodbus reads on one connection
// that sleep the silent interval between them, as a link that keeps the silence but does not
// listen would, in the same run. The line must be quiet that long before the next request in
// any case, so the listening should cost close to nothing there; a single read (one request of
// one block) waits the interval once more before its answer is given back.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <modbus.h>

#include <ctime>
#include <thread>

#include "link/ModbusContext.h"
#include "link/RtuLink.h"
#include "link/SilentInterval.h"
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

constexpr int kBackToBack = 400;

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Wall and CPU time per read of a loop.
struct PerRead {
    double ms;
    double cpuMs;
};

// Per read of `kBackToBack` reads of block 1 on one link.
PerRead linkBackToBack(const vantrel::test::SimulatedBus& bus, int& failures) {
    ConnectionParams p = params(bus.port(), 2);
    p.parity = 'E';
    const auto link = RtuLink::open(p, LinkOptions{});
    if (!link) {
        ++failures;
        return {};
    }
    std::vector<uint16_t> words;
    const auto begin = Clock::now();
    const double cpu = threadCpuMs();
    for (int i = 0; i < kBackToBack; ++i) {
        failures += !link->readRegisters(200, 4, words) || words[0] != 5;
    }
    return {ms(Clock::now() - begin) / kBackToBack, (threadCpuMs() - cpu) / kBackToBack};
}

// The same with bare libmodbus reads, sleeping the silent interval after each answer.
PerRead bareBackToBack(const vantrel::test::SimulatedBus& bus, int& failures) {
    ModbusContext ctx = ModbusContext::rtu(bus.port(), 9600, 'E', 8, 1);
    if (!ctx || modbus_set_slave(ctx.get(), 2) != 0 || !ctx.connect()) {
        ++failures;
        return {};
    }
    modbus_flush(ctx.get());
    const auto silence = silentInterval(9600, 8, 'E', '1');
    uint16_t words[4];
    const auto begin = Clock::now();
    const double cpu = threadCpuMs();
    for (int i = 0; i < kBackToBack; ++i) {
        failures += modbus_read_registers(ctx.get(), 200, 4, words) != 4 || words[0] != 5;
        std::this_thread::sleep_until(Clock::now() + silence);
    }
    return {ms(Clock::now() - begin) / kBackToBack, (threadCpuMs() - cpu) / kBackToBack};
}

// One read of block 1 on a fresh link, against a bare read on a fresh connection.
void singleReads(const vantrel::test::SimulatedBus& bus, int& failures) {
    std::vector<double> link;
    std::vector<double> bare;
    std::vector<uint16_t> words(4);
    for (int i = 0; i < kSamples * 10; ++i) {
        auto begin = Clock::now();
        {
            ConnectionParams p = params(bus.port(), 2);
            p.parity = 'E';
            const auto one = RtuLink::open(p, LinkOptions{});
            failures += !one || !one->readRegisters(200, 4, words);
        }
        link.push_back(ms(Clock::now() - begin));
        // The line keeps its silence before the bare read too, so both start alike.
        std::this_thread::sleep_for(silentInterval(9600, 8, 'E', '1'));
        begin = Clock::now();
        {
            ModbusContext ctx = ModbusContext::rtu(bus.port(), 9600, 'E', 8, 1);
            modbus_set_slave(ctx.get(), 2);
            failures +=
                !ctx.connect() || modbus_read_registers(ctx.get(), 200, 4, words.data()) != 4;
        }
        bare.push_back(ms(Clock::now() - begin));
        std::this_thread::sleep_for(silentInterval(9600, 8, 'E', '1'));
    }
    std::printf(
        "one read on a fresh link: median %.3f ms, a bare read on a fresh connection %.3f ms "
        "(the difference, %.3f ms, is the listening after the answer: the silent interval is "
        "%.3f ms)\n",
        median(link), median(bare), median(link) - median(bare),
        std::chrono::duration<double, std::milli>(silentInterval(9600, 8, 'E', '1')).count());
}

void healthyLine(const vantrel::test::SimulatedBus& bus, int& failures) {
    const double silence =
        std::chrono::duration<double, std::milli>(silentInterval(9600, 8, 'E', '1')).count();
    const PerRead bare = bareBackToBack(bus, failures);
    const PerRead link = linkBackToBack(bus, failures);
    std::printf(
        "back-to-back reads at 9600 8E1, %d each: link %.3f ms per read, bare reads that sleep "
        "the silent interval (%.3f ms) %.3f ms: ratio link / bare %.3f, link / silence %.3f\n"
        "CPU per read: link %.4f ms, bare %.4f ms (ratio %.2f)\n",
        kBackToBack, link.ms, silence, bare.ms, link.ms / bare.ms, link.ms / silence, link.cpuMs,
        bare.cpuMs, link.cpuMs / bare.cpuMs);
    singleReads(bus, failures);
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
    healthyLine(bus, failures);
    std::printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
