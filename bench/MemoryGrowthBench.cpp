// Memory growth under load: 100,000 mixed requests (supported models, current data from a
// simulated device, bad connection strings, unknown methods, notifications) from 20 clients at
// once, each on a kept-alive connection. Prints the service's resident memory after a warm-up,
// after the run, and the growth, against the target of at most 1 MB.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

constexpr int kClients = 20;
constexpr int kRequests = 100000;
constexpr int kWarmUpPerClient = 250;
constexpr long kTargetGrowthKb = 1024;

const char* const kList = R"(DataPoints:
  - start: 100
    end: 104
    fields:
      - {type: uint16, gain: 1, mapping: {names: [a]}}
      - {type: int16, gain: 0.1, mapping: {names: [b]}}
      - {type: uint32, gain: 1, mapping: {names: [c]}}
)";

const char* const kMap = R"(devices:
  - slave: 2
    registers:
      100: [1, 2, 3, 4]
)";

std::string currentDataCall(const std::string& connectionParams) {
    return "{\"jsonrpc\":\"2.0\",\"method\":\"getCurrentData\",\"id\":1,\"params\":"
           "{\"connectionParams\":\"" +
           connectionParams + "\",\"block\":-1}}";
}

std::string connection(const std::string& port) {
    return vantrel::test::simulatedConnection(port, "BENCH", 2);
}

// One kind of request and a test of its answer's body.
struct Kind {
    std::string body;
    bool (*answered)(const std::string& body);
};

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

std::vector<Kind> kindsFor(const std::string& port) {
    return {
        {"{\"jsonrpc\":\"2.0\",\"method\":\"getSupportedModels\",\"id\":1,\"params\":"
         "{\"name\":\"\"}}",
         [](const std::string& b) { return contains(b, "\"BENCH\":\"Vantrel, Bench\""); }},
        {currentDataCall(connection(port)),
         [](const std::string& b) { return contains(b, "\"a\":1.0") && contains(b, "\"c\":"); }},
        {currentDataCall("modbusrtu://identifier=BENCH;port=" + port +
                         ";baud=9600;parity=N;data=abc;stop=1;slaveid=2"),
         [](const std::string& b) { return contains(b, "-32602"); }},
        {"{\"jsonrpc\":\"2.0\",\"method\":\"rebootDevice\",\"id\":1,\"params\":{}}",
         [](const std::string& b) { return contains(b, "-32601"); }},
        {"{\"jsonrpc\":\"2.0\",\"method\":\"notifyServer\",\"params\":{}}",
         [](const std::string& b) { return b.empty(); }},
    };
}

// Each client sends `count` requests, going round the kinds, on one kept-alive connection
// (reconnecting only if the service closed it); returns the wrong or missing answers.
int runClients(const std::vector<std::vector<Kind>>& kinds, int perClient) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            auto socket = std::make_unique<RawSocket>();
            const auto& mine = kinds[static_cast<std::size_t>(c)];
            for (int i = 0; i < perClient; ++i) {
                const Kind& kind = mine[static_cast<std::size_t>(i + c) % mine.size()];
                socket->send(keepAlivePost(kind.body));
                const HttpResponse response = socket->readResponse();
                if (response.status != 200 || !kind.answered(response.body)) {
                    ++wrong;
                }
                const auto connectionHeader = response.headers.find("connection");
                if (response.status == 0 || (connectionHeader != response.headers.end() &&
                                             connectionHeader->second == "close")) {
                    socket = std::make_unique<RawSocket>();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    return wrong;
}

}  // namespace

int main() {
    // Port 8383 and the catalogue folders of this run belong to this process alone.
    if (!isolateOrSay()) {
        return 1;
    }
    const TempDir work;
    work.write("devices.d/bench.yaml",
               "DeviceList:\n  - {identifier: BENCH, manufacturer: Vantrel, model: Bench, "
               "dataPointList: bench}\n");
    work.write("datapoints.d/bench.yaml", kList);
    // A line per client, so that no client waits for another's line.
    std::vector<std::unique_ptr<SimulatedBus>> buses;
    std::vector<std::vector<Kind>> kinds;
    for (int c = 0; c < kClients; ++c) {
        buses.push_back(std::make_unique<SimulatedBus>(kMap));
        kinds.push_back(kindsFor(buses.back()->port()));
    }
    ServiceProcess service(work.path());
    if (!service.waitForStart()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }

    const int warmUpWrong = runClients(kinds, kWarmUpPerClient);
    const long before = residentKb(service.pid());
    const auto begin = Clock::now();
    const int wrong = runClients(kinds, kRequests / kClients);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const long after = residentKb(service.pid());
    const long growth = after - before;

    char line[512];
    std::snprintf(line, sizeof line,
                  "memory growth: %d mixed requests from %d clients in %.1f s (%.0f/s), "
                  "%d wrong answers (warm-up: %d); VmRSS before %ld kB, after %ld kB, growth "
                  "%ld kB (target at most %ld kB): %s\n",
                  kRequests, kClients, seconds, kRequests / seconds, wrong, warmUpWrong, before,
                  after, growth, kTargetGrowthKb,
                  growth <= kTargetGrowthKb && wrong == 0 ? "ok" : "FAILED");
    std::fputs(line, stdout);
    std::fflush(stdout);
    return growth <= kTargetGrowthKb && wrong == 0 && service.running() ? 0 : 1;
}
