// Memory and correctness under faults, for as long as asked (seconds as the first argument,
// default 120): 40 clients poll 20 simulated devices on 8 lines, each device answering one block
// wrongly (no answer, bad CRC, noise, half a frame, another slave's address), one late beyond the
// read timeout (0.60 to 0.95 s, so within twice the 0.5 s timeout), one late within it and one
// with an exception, while setExportLimit writes and discovery scans run on the same lines.
// A second argument adds a seventh block, 1.0 to 2.5 s late (past any drain), and says when
// that answer goes out (the simulator's release): "time" once its delay is over; "beforeNext"
// just before the answer to the next request on its line, so that it always crosses a
// request; "insteadOfNext" in place of that answer, the request being lost, which no listening
// master can tell from the answer it waits for (the figure then counts how often that
// happens). A simulator serves its whole line in turn, so a late device holds up the others,
// as a gateway that passes one exchange at a time would. Prints the service's resident memory once
// a minute, the growth of the second half against that of the first (a fault path that leaks grows
// evenly; an allocator that settles grows early, then stays), and every value that came from
// another block or device, which must be none.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "link/ConnectionParams.h"
#include "support/HttpClient.h"
#include "support/Isolation.h"
#include "support/RawSocket.h"
#include "support/ServiceProcess.h"
#include "support/SimulatedBus.h"
#include "support/TempDir.h"

namespace {

using namespace vantrel::test;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 40;
constexpr int kLines = 8;
constexpr int kBlocks = 7;  // registers 100 + 100 k, four each; the seventh read on request
constexpr int kWords = 4;

// Block k of slave s holds s * 100 + k * 10 + j at its j-th register, so every value tells
// where it came from.
int expectedValue(int slave, int block, int word) {
    return slave * 100 + block * 10 + word;
}

std::string meterList(int blocks) {
    std::string list = "DataPoints:\n";
    for (int k = 0; k < blocks; ++k) {
        list += "  - start: " + std::to_string(100 + 100 * k) +
                "\n    end: " + std::to_string(100 + 100 * k + kWords) + "\n    fields:\n";
        for (int j = 0; j < kWords; ++j) {
            list += "      - {type: uint16, gain: 1, mapping: {names: [b" + std::to_string(k) +
                    "_" + std::to_string(j) + "]}}\n";
        }
    }
    return list;
}

const char* const kInverterList = R"(DataPoints:
  - start: 10
    end: 11
    fields:
      - {type: uint16, address: 10, unit: percent, gain: 1, mapping: {write: exportLimit}}
)";

const char* const kFaultModes[] = {"silent", "badCrc", "garbage", "halfFrame", "wrongSlave"};

// Block 0 and register 10 answer normally; blocks 1 to 4 and 6 misbehave; block 5 answers
// normally.
std::string deviceEntry(int slave, std::mt19937& random, const std::string& release) {
    std::string entry = "  - slave: " + std::to_string(slave) + "\n    registers:\n";
    entry += "      0: \"SOAK\"\n      10: [0]\n";
    for (int k = 0; k < kBlocks; ++k) {
        entry += "      " + std::to_string(100 + 100 * k) + ": [";
        for (int j = 0; j < kWords; ++j) {
            entry += (j ? ", " : "") + std::to_string(expectedValue(slave, k, j));
        }
        entry += "]\n";
    }
    const char* mode = kFaultModes[random() % std::size(kFaultModes)];
    entry += std::string("    fault: {mode: ") + mode + ", registers: [200]}\n";
    entry += "    delay:\n      - {ms: " + std::to_string(600 + random() % 350) +
             ", registers: [300]}\n      - {ms: " + std::to_string(100 + random() % 300) +
             ", registers: [400]}\n";
    if (!release.empty()) {
        entry += "      - {ms: " + std::to_string(1000 + random() % 1500) +
                 ", registers: [700], release: " + release + "}\n";
    }
    entry += "    exception: {code: 2, registers: [500]}\n";
    return entry;
}

std::string connection(const std::string& identifier, const std::string& port, int slave) {
    return vantrel::test::simulatedConnection(port, identifier, slave);
}

struct Device {
    std::string port;
    int slave;
};

struct Counts {
    std::atomic<long> requests{0};
    std::atomic<long> blocks{0};
    std::atomic<long> wrongValues{0};
    std::atomic<long> badAnswers{0};
};

// Every member "bK_J" of every object must hold the value of block K, word J of the device.
void checkValues(const Json::Value& result, int slave, Counts& counts) {
    if (!result.isArray()) {
        return;
    }
    for (const Json::Value& object : result) {
        ++counts.blocks;
        for (const std::string& name : object.getMemberNames()) {
            const int block = name[1] - '0';
            const int word = name[3] - '0';
            const double value = object[name].asDouble();
            if (value != expectedValue(slave, block, word)) {
                // The value tells the device and block it came from.
                if (++counts.wrongValues <= 20) {
                    std::printf("wrong: slave %d %s = %.0f\n", slave, name.c_str(), value);
                }
            }
        }
    }
}

std::string currentDataCall(const Device& device, int block) {
    return R"({"jsonrpc":"2.0","id":1,"method":"getCurrentData","params":{"block":)" +
           std::to_string(block) + R"(,"connectionParams":")" +
           connection("SOAK", device.port, device.slave) + "\"}}";
}

std::string exportLimitCall(const Device& device, int value) {
    return R"({"jsonrpc":"2.0","id":1,"method":"setExportLimit","params":{"value":)" +
           std::to_string(value) + R"(,"nominalPower":0,"connectionParams":")" +
           connection("SOAK-INV", device.port, device.slave) + "\"}}";
}

const char* const kDiscoveryCall =
    R"({"jsonrpc":"2.0","id":1,"method":"discoverDevices","params":{"identifier":"SOAK"}})";

void client(int index, const std::vector<Device>& devices, int blocks, Clock::time_point end,
            Counts& counts) {
    std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1u);
    auto socket = std::make_unique<RawSocket>();
    while (Clock::now() < end) {
        const Device& device = devices[random() % devices.size()];
        const auto pick = static_cast<unsigned>(random() % 100);
        const int block = static_cast<int>(random() % static_cast<unsigned>(blocks + 1)) - 1;
        const std::string body = pick < 2   ? kDiscoveryCall
                                 : pick < 6 ? exportLimitCall(device, static_cast<int>(pick))
                                            : currentDataCall(device, block);
        const auto sent = Clock::now();
        socket->send(keepAlivePost(body));
        // A scan takes its turn on every line 40 times, each behind the clients queued there.
        const HttpResponse response =
            socket->readResponse(std::chrono::seconds(pick < 2 ? 900 : 120));
        ++counts.requests;
        Json::Value answer;
        if (response.status != 200 || !Json::Reader().parse(response.body, answer) ||
            !answer.isMember("result")) {
            if (++counts.badAnswers <= 10) {
                std::printf("bad answer after %.1f s: status %d, %.120s, to %.60s\n",
                            std::chrono::duration<double>(Clock::now() - sent).count(),
                            response.status, response.body.c_str(), body.c_str() + 32);
            }
            socket = std::make_unique<RawSocket>();
            continue;
        }
        if (pick >= 6) {
            checkValues(answer["result"], device.slave, counts);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::atol(argv[1]) : 120;
    const long sampleEvery = seconds >= 600 ? 60 : 10;
    const std::string release = argc > 2 ? argv[2] : "";
    const int blocks = release.empty() ? kBlocks - 1 : kBlocks;
    if (!isolateOrSay()) {
        return 1;
    }
    std::mt19937 random(42);
    std::vector<std::unique_ptr<SimulatedBus>> buses;
    std::vector<Device> devices;
    std::string ports;
    for (int line = 0; line < kLines; ++line) {
        const int slaves = line < 4 ? 3 : 2;  // 20 devices in all
        std::string map = "devices:\n";
        for (int s = 0; s < slaves; ++s) {
            map += deviceEntry(2 + s, random, release);
        }
        buses.push_back(std::make_unique<SimulatedBus>(map));
        for (int s = 0; s < slaves; ++s) {
            devices.push_back(Device{buses.back()->port(), 2 + s});
        }
        ports += (line ? ", \"" : "\"") + buses.back()->port() + "\"";
    }
    const TempDir work;
    work.write("devices.d/soak.yaml",
               "DeviceList:\n"
               "  - {identifier: SOAK, manufacturer: Vantrel, model: Soak, dataPointList: meter,\n"
               "     supportedInterfaces: [" +
                   ports +
                   "], baudRates: [9600], slaveIdRange: [1, 5], parity: N, dataBits: 8,\n"
                   "     stopBits: 1, matchingReg: 0, matchingLength: 4, matchingValue: SOAK}\n"
                   "  - {identifier: SOAK-INV, manufacturer: Vantrel, model: Inv, "
                   "dataPointList: inverter}\n");
    work.write("datapoints.d/meter.yaml", meterList(blocks));
    work.write("datapoints.d/inverter.yaml", kInverterList);
    ServiceProcess service(work.path());
    if (!service.waitForStart()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }

    Counts counts;
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back(client, c, std::cref(devices), blocks, end, std::ref(counts));
    }
    std::vector<long> samples;
    for (long t = sampleEvery; t <= seconds; t += sampleEvery) {
        std::this_thread::sleep_until(begin + std::chrono::seconds(t));
        samples.push_back(residentKb(service.pid()));
        std::printf("t=%5ld s  VmRSS %6ld kB  requests %7ld  blocks %7ld  wrong values %ld\n", t,
                    samples.back(), counts.requests.load(), counts.blocks.load(),
                    counts.wrongValues.load());
        std::fflush(stdout);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    if (samples.size() < 3) {
        std::fprintf(stderr, "too short to tell growth from settling\n");
        return 1;
    }
    const long first = samples.front();
    const long middle = samples[samples.size() / 2];
    const long last = samples.back();
    std::printf(
        "fault soak (%s): %ld s, %ld requests (%ld bad answers), %ld "
        "blocks decoded, %ld values from "
        "another block or device\nVmRSS first sample %ld kB, middle %ld kB, last %ld kB; growth "
        "first half %ld kB, second half %ld kB (second / first: %.2f; a steady leak scores "
        "about 1)\n",
        release.empty() ? "six blocks" : ("a seventh block 1-2.5 s late, " + release).c_str(),
        seconds, counts.requests.load(), counts.badAnswers.load(), counts.blocks.load(),
        counts.wrongValues.load(), first, middle, last, middle - first, last - middle,
        middle - first > 0
            ? static_cast<double>(last - middle) / static_cast<double>(middle - first)
            : 0.0);
    long lost = 0;
    for (const auto& bus : buses) {
        for (const std::string& line : bus->served()) {
            lost += line.rfind("lost ", 0) == 0;
        }
    }
    std::printf("requests lost to a late answer sent in place of their own: %ld\n", lost);
    // A stop lets the service end normally, so that a sanitizer build reports what leaked on
    // the paths the soak went through.
    const bool ran = service.running();
    ::kill(service.pid(), SIGTERM);
    const std::optional<int> status = service.waitForExit(std::chrono::seconds(60));
    const std::string errors = service.stderrText();
    const auto leaks = errors.find("LeakSanitizer");
    std::printf("stopped: exit status %d%s\n", status ? *status : -1,
                leaks == std::string::npos ? "" : errors.substr(leaks, 2000).c_str());
    return counts.wrongValues == 0 && ran && leaks == std::string::npos ? 0 : 1;
}
