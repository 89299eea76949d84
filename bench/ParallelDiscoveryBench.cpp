// Discovery over several lines at once. discoverAllDevices over 4 silent simulated lines of 50
// addresses each, against the sequential floor N x 100 ms (N = 200 probes) and against the
// same scan of one line alone, measured in the same run. Then how long a read of a device on a
// line waits while a scan probes that line, against the same read on an idle line.
#include "discovery/DiscoveryCatalogue.h"

#include "acquisition/CurrentData.h"
#include "catalogue/Catalogue.h"
#include "discovery/DeviceDiscovery.h"
#include "link/ConnectionParams.h"
#include "support/SimulatedBus.h"
#include "support/TempDir.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vantrel::catalogue::Catalogue;
using vantrel::test::definitionYaml;

constexpr int kAddresses = 50;
constexpr int kLines = 4;
constexpr int kReads = 21;

// A line whose only device (slave 100, "AB" in registers 0.., "S1" at 20) is outside every
// scanned range unless a scan asks for it: addresses 1 to 50 stay silent.
std::string lineMap() {
    return "baud: 9600\ndevices:\n  - slave: 100\n    registers: {0: \"AB\", 20: \"S1\"}\n";
}

// One definition per line, each with its own identifier, addresses 1 to 50.
std::unique_ptr<Catalogue> catalogueOf(const vantrel::test::TempDir& dir,
                                       const std::vector<std::string>& ports) {
    std::vector<std::string> definitions;
    for (std::size_t n = 0; n < ports.size(); ++n) {
        definitions.push_back(definitionYaml(
            ports[n], {{"identifier", "M" + std::to_string(n)},
                       {"slaveIdRange", "[1, " + std::to_string(kAddresses) + "]"}}));
    }
    vantrel::test::writeCatalogue(dir, definitions);
    return std::make_unique<Catalogue>(std::vector<std::string>{dir.path() + "/devices.d"},
                                       std::vector<std::string>{dir.path() + "/datapoints.d/"});
}

double allDevicesSeconds(const Catalogue& service) {
    Json::Value result;
    const auto start = Clock::now();
    vantrel::discovery::discoverAllDevices(service, result);
    const std::chrono::duration<double> took = Clock::now() - start;
    if (!result.isNull()) {
        throw std::runtime_error("a silent line reported a device");
    }
    return took.count();
}

// Seconds of one read of block 0 of the device at slave 100.
double readSeconds(const Catalogue& service, const std::string& port) {
    vantrel::ConnectionParams device;
    device.identifier = "M0";
    device.port = port;
    device.baud = "9600";
    device.parity = 'N';
    device.data = 8;
    device.stop = '1';
    device.slaveid = 100;
    Json::Value data;
    const auto start = Clock::now();
    vantrel::SunSpecChainCache cache;
    const vantrel::SunSpecChains chains{
        cache, [&](const std::string& identifier) { return service.sunSpecBases(identifier); }};
    vantrel::acquisition::getCurrentData(data, device, 0, false, service.allowedEndpoints(),
                                         service.listLookup(), chains);
    const std::chrono::duration<double> took = Clock::now() - start;
    if (data[0]["serial"] != "S1") {
        throw std::runtime_error("the read did not reach the device");
    }
    return took.count();
}

// The median of kReads reads, spread over the time of a scan (or of none) on the line.
double medianRead(const Catalogue& service, const std::string& port) {
    std::vector<double> reads;
    for (int n = 0; n < kReads; ++n) {
        reads.push_back(readSeconds(service, port));
        std::this_thread::sleep_for(std::chrono::milliseconds(137));  // off the probes' beat
    }
    std::sort(reads.begin(), reads.end());
    return reads[reads.size() / 2];
}

}  // namespace

int main() {
    std::vector<std::unique_ptr<vantrel::test::SimulatedBus>> buses;
    std::vector<std::string> ports;
    for (int n = 0; n < kLines; ++n) {
        buses.push_back(std::make_unique<vantrel::test::SimulatedBus>(lineMap()));
        ports.push_back(buses.back()->port());
    }
    // The scan's progress lines would drown the figures.
    std::fflush(stdout);
    const int console = ::dup(1);
    std::freopen("/dev/null", "w", stdout);
    const vantrel::test::TempDir oneDir, allDir;
    const auto one = catalogueOf(oneDir, {ports[0]});
    const auto all = catalogueOf(allDir, ports);
    const double oneLine = allDevicesSeconds(*one);
    const double allLines = allDevicesSeconds(*all);
    const double idle = medianRead(*one, ports[0]);
    std::thread scan([&] { allDevicesSeconds(*one); });
    const double busy = medianRead(*one, ports[0]);
    scan.join();
    std::fflush(stdout);
    ::dup2(console, 1);
    const double sequential = kLines * kAddresses * 0.1;
    std::printf(
        "discoverAllDevices, %d silent lines x %d addresses: %.3f s; against the sequential "
        "N x 100 ms (%.1f s) ratio %.4f (target <= 0.27); against one line alone (%.3f s) "
        "ratio %.4f (target <= 1.05)\n",
        kLines, kAddresses, allLines, sequential, allLines / sequential, oneLine,
        allLines / oneLine);
    std::printf(
        "getCurrentData on a line a scan probes: median %.1f ms (target <= 110 ms); on the idle "
        "line %.1f ms, ratio %.2f\n",
        busy * 1e3, idle * 1e3, busy / idle);
    return 0;
}
