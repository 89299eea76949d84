// Modbus TCP through the service, each figure against a baseline measured in the same run on the
// same simulated endpoint:
// - getCurrentData of one block of 10 registers over TCP (on one kept-alive HTTP connection),
//   against a bare libmodbus TCP read (new, connect, read, close, free), in time and in CPU
//   (the service's over all its threads, the bare read's in this thread);
// - discoverDevices over 247 unit ids at a gateway that answers 0x0B for the 246 without a
//   device, against 247 bare reads of the same gateway (each on a fresh connection), and the
//   count of probes left unanswered (each would have cost a 100 ms timeout).
#include <arpa/inet.h>
#include <dirent.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "common/FileDescriptor.h"
#include "link/ModbusContext.h"
#include "support/HttpClient.h"
#include "support/Isolation.h"
#include "support/ServiceFixture.h"
#include "support/ServiceProcess.h"
#include "support/SimulatedBus.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vantrel::test;

// Timed rounds. With the 50 warm-up rounds in front, the interleaved loop in main() runs 1,050
// times and keeps the last 1,000 timings.
constexpr int kSamples = 1000;
constexpr int kWarmUp = 50;
constexpr int kUnits = 247;

// Only unit 1 exists here. Registers 100 to 109 serve the reads, and "BX" at 40000 is what the
// definition in main() matches on, so that a scan can find this unit. Exception 11 is the 0x0B
// given for the other units.
const char* const kGateway = R"(absentException: 11
devices:
  - slave: 1
    registers:
      100: [10, 11, 12, 13, 14, 15, 16, 17, 18, 19]
      40000: "BX"
)";

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count gives the mean of
// the middle two, for 1,000 samples those at indexes 499 and 500. The vector must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// new, connect, read, close, free: what the service does for one request.
bool bareRead(int port, int unit) {
    vantrel::ModbusContext ctx = vantrel::ModbusContext::tcp("127.0.0.1", std::to_string(port));
    uint16_t words[10];
    if (!ctx) return false;
    // The unit id travels in the request, so it is set before the read. A unit that answers with
    // an exception makes the read return -1, and the result is then false.
    modbus_set_slave(ctx.get(), unit);
    return ctx.connect() && modbus_read_registers(ctx.get(), 100, 10, words) == 10;
}

// One HTTP connection kept open, as a polling controller keeps it.
class KeepAliveClient {
  public:
    KeepAliveClient() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(8383);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Without TCP_NODELAY a small request could wait in the kernel for an earlier
        // acknowledgement, and that wait would count as service time. A failed connect is not
        // reported here: it shows as an empty answer from post().
        const int one = 1;
        ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    std::string post(const std::string& body) {
        const std::string request = keepAlivePost(body);
        // MSG_NOSIGNAL turns a connection closed by the other side into an error return; a SIGPIPE
        // would end the benchmark.
        if (::send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            return {};
        }
        std::string got;
        // recv() may deliver the answer in pieces, so bytes are gathered until the headers and the
        // announced body are in. With the blank line at 80 and a length of 60 that takes 80 + 4 +
        // 60 = 144 bytes, the body starting at 84.
        for (;;) {
            const std::size_t head = got.find("\r\n\r\n");
            if (head != std::string::npos) {
                const std::size_t at = got.find("Content-Length: ");
                const std::size_t length = std::stoul(got.substr(at + 16));
                if (got.size() >= head + 4 + length) return got.substr(head + 4, length);
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
            if (n <= 0) return {};
            got.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    vantrel::FileDescriptor fd_;
};

// Sums the first schedstat field, nanoseconds on the CPU, over the process's threads and gives
// milliseconds. It is a running total, so callers subtract two readings. A thread whose file can't
// be read adds nothing.
double processCpuMs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    double ns = 0;
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        double onCpu = 0;
        if (entry->d_name[0] != '.' && stat >> onCpu) ns += onCpu;
    }
    if (dir) ::closedir(dir);
    return ns / 1e6;
}

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// `params` must already be JSON text, as it goes in unquoted. The id can stay 1 because post()
// waits for each answer before the next request.
std::string call(const char* method, const std::string& params) {
    return std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"") + method +
           "\",\"params\":" + params + "}";
}

int countLines(const SimulatedBus& endpoint, const char* prefix) {
    int count = 0;
    for (const std::string& line : endpoint.served()) count += line.rfind(prefix, 0) == 0;
    return count;
}

}  // namespace

int main() {
    if (!isolateOrSay()) {
        return 1;
    }
    const SimulatedBus gateway(kGateway, SimulatedBus::Transport::Tcp);
    const int port = gateway.tcpPort();
    const TempDir work;
    // The gateway has to exist before this is written, since its interface goes into the
    // definition and limits the scan to it.
    work.write("devices.d/bench.yaml",
               "DeviceList:\n  - {identifier: BENCH, manufacturer: Vantrel, model: Bench, "
               "dataPointList: bench, supportedInterfaces: [\"" +
                   gateway.tcpInterface() + "\"], slaveIdRange: [1, " + std::to_string(kUnits) +
                   "], matchingReg: 40000, matchingLength: 2, matchingValue: BX}\n");
    work.write("datapoints.d/bench.yaml", oneBlockOfTenRegistersYaml());
    ServiceProcess service(work.path());
    if (!service.waitForStart()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    KeepAliveClient client;
    const std::string read =
        call("getCurrentData", "{\"connectionParams\":\"" +
                                   simulatedTcpConnection(gateway, "BENCH", 1) + "\",\"block\":0}");
    std::vector<double> bare, served;
    int failures = 0;
    for (int i = 0; i < kWarmUp + kSamples; ++i) {  // interleaved: both see the same machine
        auto begin = Clock::now();
        failures += !bareRead(port, 1);
        const double bareMs = ms(Clock::now() - begin);
        begin = Clock::now();
        failures += client.post(read).find("\"r9\"") == std::string::npos;
        // Warm-up timings are dropped, but a failure during the warm-up still counts.
        if (i >= kWarmUp) {
            served.push_back(ms(Clock::now() - begin));
            bare.push_back(bareMs);
        }
    }
    std::printf("getCurrentData of 10 registers over Modbus TCP, %d samples, %d failures\n",
                kSamples, failures);
    std::printf("  bare libmodbus TCP read (connect, read, close): median %.3f ms\n", median(bare));
    std::printf("  getCurrentData through the service:            median %.3f ms\n",
                median(served));
    std::printf("  ratio service / bare read: %.2f\n", median(served) / median(bare));

    // Read before and after the whole loop, then divided by its length. This client's own CPU time
    // is not in the figure, as it belongs to another process.
    const double serviceBefore = processCpuMs(service.pid());
    for (int i = 0; i < kSamples; ++i) failures += client.post(read).empty();
    const double serviceCpu = (processCpuMs(service.pid()) - serviceBefore) / kSamples;
    const double bareBefore = threadCpuMs();
    for (int i = 0; i < kSamples; ++i) failures += !bareRead(port, 1);
    const double bareCpu = (threadCpuMs() - bareBefore) / kSamples;
    std::printf("  CPU per request: service %.3f ms, bare read %.3f ms, ratio %.2f\n", serviceCpu,
                bareCpu, serviceCpu / bareCpu);

    // The gateway's log already holds lines from the reads above, so the scan's share is the
    // difference of two counts. The second count comes before the bare scan, whose answers would
    // otherwise be added.
    const int answeredBefore = countLines(gateway, "absent ") + countLines(gateway, "served ");
    auto begin = Clock::now();
    const std::string found = client.post(call("discoverDevices", "{\"identifier\":\"BENCH\"}"));
    const double scanMs = ms(Clock::now() - begin);
    const int answered =
        countLines(gateway, "absent ") + countLines(gateway, "served ") - answeredBefore;
    begin = Clock::now();
    // Results are ignored: the 246 units without a device make bareRead() return false by design,
    // so they must not count as failures.
    for (int unit = 1; unit <= kUnits; ++unit) bareRead(port, unit);
    const double bareScanMs = ms(Clock::now() - begin);
    std::printf("discoverDevices over %d unit ids of a gateway answering 0x0B: %.1f ms, %s\n",
                kUnits, scanMs,
                found.find("slaveid=1") != std::string::npos ? "found" : "NOT found");
    // With 245 probes answered, for instance, 2 are left, or about 200 ms of waiting.
    std::printf("  %d probes answered, %d left to time out (each would cost 100 ms)\n", answered,
                kUnits - answered);
    std::printf("  %d bare reads of the same unit ids: %.1f ms; ratio scan / bare reads %.2f\n",
                kUnits, bareScanMs, scanMs / bareScanMs);
    // Only failed reads decide the exit status; the ratios and the scan's outcome are just
    // printed.
    return failures == 0 ? 0 : 1;
}
