// What reading a SunSpec model block costs on the bus. Model 123's export limit block of the
// example list (points 5 to 23), read through the chain as a model block, against the same
// registers as a block of absolute addresses, both from the same simulated device in the same
// run: exchanges per request, the bus time those exchanges take at 9600 8N1 (the bytes of each
// request and answer, 10 bits each, and the silent interval in front of each frame), and the
// wall time per request on the pseudo-terminal. Then the walk of a 5-model chain (1, 160, 103,
// 120, 123 with "SunS" at 50000, the third base tried): the first request, which walks, against
// the next ones, which do not.
#include "acquisition/CurrentData.h"
#include "catalogue/Catalogue.h"
#include "link/ConnectionParams.h"
#include "link/SunSpecChainCache.h"
#include "link/SunSpecLocator.h"
#include "support/SimulatedBus.h"
#include "support/TempDir.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vantrel::catalogue::Catalogue;

constexpr int kReads = 41;
constexpr double kBitsPerByte = 10.0;  // 8N1: a start bit, 8 data bits, a stop bit
constexpr double kBaud = 9600.0;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Model 123's points 5 to 23, as a model block or at the absolute registers of slave 1.
std::string limitBlock(const std::string& head) {
    return "DataPoints:\n" + head +
           "    fields:\n"
           "      - {type: uint16, gain: 1, scaleFactor: SF, mapping: {names: [WMaxLimPct]}}\n"
           "      - {type: uint16, gain: 1, invalidValue: 0xFFFF, mapping: {names: [WinTms]}}\n"
           "      - {type: uint16, gain: 1, mapping: {names: [RvrtTms]}}\n"
           "      - {type: uint16, gain: 1, invalidValue: 0xFFFF, mapping: {names: [RmpTms]}}\n"
           "      - {type: uint16, gain: 1, mapping: {names: [Ena]}}\n"
           "      - {type: string, quantity: 13}\n"
           "      - {type: sunssf, mapping: {names: [SF]}}\n";
}

std::unique_ptr<Catalogue> catalogue(const vantrel::test::TempDir& dir) {
    dir.write("devices.d/inverters.yaml",
              "DeviceList:\n"
              "  - {identifier: MODEL, dataPointList: model-123}\n"
              "  - {identifier: ABSOLUTE, dataPointList: absolute-123}\n");
    dir.write("datapoints.d/model-123.yaml",
              limitBlock("  - model: 123\n    start: 5\n    end: 24\n"));
    dir.write("datapoints.d/absolute-123.yaml", limitBlock("  - start: 40127\n    end: 40146\n"));
    return std::make_unique<Catalogue>(std::vector<std::string>{dir.path() + "/devices.d"},
                                       std::vector<std::string>{dir.path() + "/datapoints.d/"});
}

// The bus time of the exchanges the simulator logged, at 9600 8N1: each read request is 8
// bytes, its answer 5 + 2 per register; a silent interval of 3.5 characters goes before each.
double busSeconds(const std::vector<std::string>& lines) {
    const double character = kBitsPerByte / kBaud;
    double bytes = 0;
    int frames = 0;
    for (const std::string& line : lines) {
        const auto at = line.find(" count=");
        if (line.rfind("served ", 0) != 0 || at == std::string::npos) {
            continue;
        }
        bytes += 8 + 5 + 2 * std::stoi(line.substr(at + 7));
        frames += 2;
    }
    return (bytes + 3.5 * frames) * character;
}

struct Request {
    double seconds = 0;
    std::vector<std::string> exchanges;
};

Request readOnce(const Catalogue& service, const vantrel::SunSpecChains& chains,
                 const vantrel::test::SimulatedBus& bus, const std::string& identifier, int slave) {
    vantrel::ConnectionParams device;
    device.identifier = identifier;
    device.port = bus.port();
    device.baud = "9600";
    device.parity = 'N';
    device.data = 8;
    device.stop = '1';
    device.slaveid = slave;
    const std::size_t before = bus.served().size();
    Json::Value data;
    const auto start = Clock::now();
    vantrel::acquisition::getCurrentData(data, device, 0, false, service.allowedEndpoints(),
                                         service.listLookup(), chains);
    Request request;
    request.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (data.size() != 1 || data[0]["SF"].asDouble() != -1.0) {
        throw std::runtime_error(identifier + ": the read did not reach the device");
    }
    const std::vector<std::string> lines = bus.served();
    request.exchanges.assign(lines.begin() + static_cast<long>(before), lines.end());
    return request;
}

double medianSeconds(const Catalogue& service, const vantrel::SunSpecChains& chains,
                     const vantrel::test::SimulatedBus& bus, const std::string& identifier,
                     int slave) {
    std::vector<double> samples;
    for (int n = 0; n < kReads; ++n) {
        samples.push_back(readOnce(service, chains, bus, identifier, slave).seconds);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main() {
    const vantrel::test::SimulatedBus bus(
        fileText(VANTREL_SOURCE_DIR "/examples/simulator/sunspec-line.yaml"));
    const vantrel::test::TempDir dir;
    const auto service = catalogue(dir);
    vantrel::SunSpecChainCache cache;
    const vantrel::SunSpecChains chains{
        cache, [&](const std::string& identifier) { return service->sunSpecBases(identifier); }};

    readOnce(*service, chains, bus, "MODEL", 1);  // walks slave 1's chain
    const Request model = readOnce(*service, chains, bus, "MODEL", 1);
    const Request absolute = readOnce(*service, chains, bus, "ABSOLUTE", 1);
    const double modelWall = medianSeconds(*service, chains, bus, "MODEL", 1);
    const double absoluteWall = medianSeconds(*service, chains, bus, "ABSOLUTE", 1);
    std::printf(
        "model block (model 123, points 5 to 23), chain known: %zu exchange(s), bus time at "
        "9600 8N1 %.1f ms; the same registers as an absolute block: %zu exchange(s), %.1f ms; "
        "bus time ratio %.3f (the read starts at the ID register: 5 registers more)\n",
        model.exchanges.size(), busSeconds(model.exchanges) * 1e3, absolute.exchanges.size(),
        busSeconds(absolute.exchanges) * 1e3,
        busSeconds(model.exchanges) / busSeconds(absolute.exchanges));
    std::printf(
        "  wall time on the pty, median of %d: model %.2f ms, absolute %.2f ms, ratio %.3f\n",
        kReads, modelWall * 1e3, absoluteWall * 1e3, modelWall / absoluteWall);

    const Request walked = readOnce(*service, chains, bus, "MODEL", 3);
    const Request known = readOnce(*service, chains, bus, "MODEL", 3);
    std::printf(
        "5-model chain (1, 160, 103, 120, 123; \"SunS\" at 50000, the third base): the first "
        "request %zu exchanges, bus time %.1f ms, wall %.1f ms; the next %zu exchange(s), %.1f ms, "
        "wall %.1f ms; the walk alone %zu exchanges, %.1f ms of bus time\n",
        walked.exchanges.size(), busSeconds(walked.exchanges) * 1e3, walked.seconds * 1e3,
        known.exchanges.size(), busSeconds(known.exchanges) * 1e3, known.seconds * 1e3,
        walked.exchanges.size() - known.exchanges.size(),
        (busSeconds(walked.exchanges) - busSeconds(known.exchanges)) * 1e3);
    return 0;
}
