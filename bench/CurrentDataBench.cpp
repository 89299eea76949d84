// getCurrentData for one block of 10 registers, end to end through the service, against a bare
// libmodbus read of the same block on a fresh connection (new, connect, read, close, free),
// both from the same simulated device in the same run. The service opens a fresh link per
// request too, so the difference is what the HTTP round trip, the JSON-RPC layer, the catalogue
// lookup and the decoding add. The check that the port is a serial line, which every link
// makes before it opens its port, is timed on its own against the same bare read.
//
// Then the CPU that the service spends per request (the sum over its threads, from
// /proc/<pid>/task/*/schedstat) for getCurrentData and getSupportedModels, beside the CPU the
// bare read spends in this thread; and the median of getCurrentData while 32 other
// connections flood the service with getSupportedModels, against the median without them,
// with a bare read of another line after each call: its own ratio is what the flood costs the
// machine (the simulators and this process share its cores with the flood's clients), which
// no service can take off its own ratio.
//
// The link takes an answer only once the line has stayed quiet for the silent interval after
// it (3.6 ms at 9600 8N1), so every getCurrentData waits that long before its values come
// back. A bare read that listens as long after its answer is the baseline that shows what the
// service adds beside that rule.
//
// Last, what counting the exchanges for getStatus costs: a fresh link and a read, in this
// process, counted and not counted, in turn on the same lines; and one exchange's counting on
// its own (line and device, as a link records it), against the bare read.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/FileDescriptor.h"
#include "link/LineDrain.h"
#include "link/LinkStatistics.h"
#include "link/ModbusContext.h"
#include "link/RtuLink.h"
#include "link/SerialPortCheck.h"
#include "link/SilentInterval.h"
#include "support/HttpClient.h"
#include "support/Isolation.h"
#include "support/ServiceFixture.h"
#include "support/ServiceProcess.h"
#include "support/SimulatedBus.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vantrel::test;

constexpr int kSamples = 1000;
constexpr int kWarmUp = 50;
constexpr int kStart = 100;
constexpr int kCount = 10;
// The service keeps 3.5 character times (3.6 ms at 9600 baud) of silence between exchanges on
// one line. Going round several lines lets every request find its line quiet without the
// benchmark sleeping, which would measure how fast an idle machine wakes up instead.
constexpr int kLines = 16;
constexpr int kBarePort = 8384;
constexpr int kCpuSamples = 3000;
constexpr int kFloodSamples = 1500;
constexpr int kFloodConnections = 32;
constexpr int kProfileSeconds = 10;
constexpr int kCountingSamples = 3000;
constexpr int kRecords = 1000000;

const char* const kMap = R"(devices:
  - slave: 2
    registers:
      100: [10, 11, 12, 13, 14, 15, 16, 17, 18, 19]
)";

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// new, connect, read, close, free: what one request of the service does on the line.
bool bareRead(const std::string& port, Clock::duration& took) {
    const auto begin = Clock::now();
    uint16_t words[kCount];
    bool ok = false;
    {
        vantrel::ModbusContext ctx = vantrel::ModbusContext::rtu(port, 9600, 'N', 8, 1);
        if (!ctx) {
            return false;
        }
        modbus_set_slave(ctx.get(), 2);
        ok = ctx.connect() && modbus_read_registers(ctx.get(), kStart, kCount, words) == kCount;
    }  // close, free
    took = Clock::now() - begin;
    return ok && words[9] == 19;
}

// The same, listening for the silent interval after the answer before it is taken.
bool bareReadListening(const std::string& port, Clock::duration& took) {
    const auto begin = Clock::now();
    uint16_t words[kCount];
    bool ok = false;
    {
        vantrel::ModbusContext ctx = vantrel::ModbusContext::rtu(port, 9600, 'N', 8, 1);
        if (!ctx) {
            return false;
        }
        modbus_set_slave(ctx.get(), 2);
        ok = ctx.connect() && modbus_read_registers(ctx.get(), kStart, kCount, words) == kCount &&
             vantrel::staysQuiet(modbus_get_socket(ctx.get()),
                                 vantrel::silentInterval(9600, 8, 'N', '1'));
    }
    took = Clock::now() - begin;
    return ok && words[9] == 19;
}

// One HTTP connection kept open for every call, as a controller that polls would keep it:
// the round trip then costs what the service does, not a TCP handshake each time.
class KeepAliveClient {
  public:
    explicit KeepAliveClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        connected_ =
            ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    // POSTs `body` and returns the answer's body; empty when the connection failed.
    std::string post(const std::string& body) {
        const std::string request =
            "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        if (!connected_ || ::send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
                               static_cast<ssize_t>(request.size())) {
            return {};
        }
        std::string received;
        std::size_t headerEnd = std::string::npos;
        std::size_t total = 0;
        while (headerEnd == std::string::npos || received.size() < total) {
            char chunk[4096];
            const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
            if (n <= 0) {
                return {};
            }
            received.append(chunk, static_cast<std::size_t>(n));
            if (headerEnd == std::string::npos) {
                headerEnd = received.find("\r\n\r\n");
                if (headerEnd != std::string::npos) {
                    total = headerEnd + 4 + contentLength(received.substr(0, headerEnd));
                }
            }
        }
        return received.substr(headerEnd + 4, total - headerEnd - 4);
    }

  private:
    static std::size_t contentLength(std::string headers) {
        for (auto& c : headers) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const auto at = headers.find("content-length:");
        return at == std::string::npos ? 0 : std::stoul(headers.substr(at + 15));
    }

    vantrel::FileDescriptor fd_;
    bool connected_ = false;
};

// The floor for any HTTP service: libmicrohttpd answering a fixed JSON-RPC answer at once, on
// the thread that read the request.
class BareHttpServer {
  public:
    explicit BareHttpServer(int port)
        : daemon_(MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD, static_cast<uint16_t>(port),
                                   nullptr, nullptr, &BareHttpServer::answer, nullptr,
                                   MHD_OPTION_END)) {}
    ~BareHttpServer() {
        if (daemon_ != nullptr) {
            MHD_stop_daemon(daemon_);
        }
    }
    BareHttpServer(const BareHttpServer&) = delete;
    BareHttpServer& operator=(const BareHttpServer&) = delete;
    bool running() const { return daemon_ != nullptr; }

  private:
    static MHD_Result answer(void*, MHD_Connection* connection, const char*, const char*,
                             const char*, const char*, std::size_t* uploadSize, void** state) {
        if (*state == nullptr) {
            *state = connection;  // headers only so far
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            *uploadSize = 0;  // body taken
            return MHD_YES;
        }
        static const char kBody[] = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":null}\n";
        MHD_Response* response = MHD_create_response_from_buffer(
            sizeof kBody - 1, const_cast<char*>(kBody), MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
        const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return queued;
    }

    MHD_Daemon* daemon_;
};

std::string currentDataCall(const std::string& port) {
    return R"({"jsonrpc":"2.0","id":1,"method":"getCurrentData","params":{"block":0,)"
           R"("connectionParams":"modbusrtu://identifier=BENCH;port=)" +
           port + R"(;baud=9600;parity=N;data=8;stop=1;slaveid=2"}})";
}

const char* const kModelsCall =
    R"({"jsonrpc":"2.0","id":1,"method":"getSupportedModels","params":{"name":""}})";

// The decoded values must be there: a fast answer without them would prove nothing.
bool hasValues(const std::string& answer) {
    return answer.find(R"("r9":19.0)") != std::string::npos;
}

// One check, the mean of a batch: a single one takes a few microseconds, near the clock's step.
double checkMilliseconds(const std::string& port, int& failures) {
    constexpr int kBatch = 100;
    const auto begin = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
        failures += !vantrel::SerialPortCheck::process().confirm(port).serial();
    }
    return milliseconds(Clock::now() - begin) / kBatch;
}

std::string timedPost(KeepAliveClient& client, const std::string& body, Clock::duration& took) {
    const auto begin = Clock::now();
    std::string answer = client.post(body);
    took = Clock::now() - begin;
    return answer;
}

// CPU time of every thread of `pid` so far, in milliseconds.
double processCpuMs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) {
        return 0;
    }
    double ns = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        double onCpu = 0;
        if (stat >> onCpu) {
            ns += onCpu;
        }
    }
    ::closedir(dir);
    return ns / 1e6;
}

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The service's CPU per call of `body`, over kCpuSamples calls going round the lines.
double serviceCpuPerCall(pid_t pid, KeepAliveClient& client, const std::vector<std::string>& bodies,
                         int& failures) {
    const double before = processCpuMs(pid);
    for (int i = 0; i < kCpuSamples; ++i) {
        failures += client.post(bodies[static_cast<std::size_t>(i) % bodies.size()]).empty();
    }
    return (processCpuMs(pid) - before) / kCpuSamples;
}

double bareCpuPerRead(const std::vector<std::unique_ptr<SimulatedBus>>& buses, int& failures) {
    const double before = threadCpuMs();
    for (int i = 0; i < kCpuSamples; ++i) {
        Clock::duration took{};
        failures += !bareRead(buses[static_cast<std::size_t>(i) % buses.size()]->port(), took);
    }
    return (threadCpuMs() - before) / kCpuSamples;
}

struct Medians {
    double service;
    double bare;
};

// getCurrentData through the service and a bare read of the same line, in turn, so that both
// see the same machine: what the bare read loses under the flood is the machine's, not the
// service's.
Medians currentDataMedians(KeepAliveClient& client, const std::vector<std::string>& calls,
                           const std::vector<std::unique_ptr<SimulatedBus>>& buses, int& failures) {
    std::vector<double> service;
    std::vector<double> bare;
    for (int i = 0; i < kFloodSamples; ++i) {
        const auto line = static_cast<std::size_t>(i) % calls.size();
        Clock::duration took{};
        failures += !hasValues(timedPost(client, calls[line], took));
        service.push_back(milliseconds(took));
        failures += !bareRead(buses[(line + kLines / 2) % kLines]->port(), took);
        bare.push_back(milliseconds(took));
    }
    return {median(service), median(bare)};
}

// getSupportedModels on kFloodConnections keep-alive connections until `stop`.
std::vector<std::thread> startFlood(std::atomic<bool>& stop, std::atomic<long>& calls) {
    std::vector<std::thread> flood;
    for (int i = 0; i < kFloodConnections; ++i) {
        flood.emplace_back([&] {
            KeepAliveClient client(8383);
            while (!stop.load(std::memory_order_relaxed) && !client.post(kModelsCall).empty()) {
                calls.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    return flood;
}

// A fresh link and one read, as a request makes them, counted into `statistics` or (null) not.
bool linkRead(const std::string& port, vantrel::LinkStatistics* statistics, Clock::duration& took) {
    vantrel::ConnectionParams params;
    params.identifier = "BENCH";
    params.port = port;
    params.baud = "9600";
    params.parity = 'N';
    params.data = 8;
    params.stop = '1';
    params.slaveid = 2;
    vantrel::LinkOptions options;
    options.statistics = statistics;
    const auto begin = Clock::now();
    bool ok = false;
    {
        const auto link = vantrel::RtuLink::open(params, options);
        std::vector<uint16_t> words;
        ok = link && link->readRegisters(kStart, kCount, words) && words[9] == 19;
    }
    took = Clock::now() - begin;
    return ok;
}

struct CountingCost {
    double counted;    // median ms of a counted link and read
    double uncounted;  // the same, not counted
    double ratio;      // median of each pair's ratio, counted / not counted
    double recordNs;   // one exchange's counting
};

// Counted and not counted in turn, on two neighbouring lines that every eighth pair uses
// again (so that each finds its line quiet); which goes first and which takes which line
// alternates, so that neither gains from its place.
CountingCost countingCost(const std::vector<std::unique_ptr<SimulatedBus>>& buses, int& failures) {
    vantrel::LinkStatistics statistics;
    std::vector<double> counted;
    std::vector<double> uncounted;
    std::vector<double> ratios;  // a pair shares the machine's state of the moment
    for (int i = 0; i < kWarmUp + kCountingSamples; ++i) {
        const auto line = static_cast<std::size_t>(i * 2) % buses.size();
        const bool countedFirst = i % 2 == 0;
        double ms[2] = {0, 0};  // counted, not counted
        for (const bool count : {countedFirst, !countedFirst}) {
            Clock::duration took{};
            const std::size_t on = count == countedFirst ? line : line + 1;
            failures += !linkRead(buses[on]->port(), count ? &statistics : nullptr, took);
            ms[count ? 0 : 1] = milliseconds(took);
        }
        if (i >= kWarmUp) {
            counted.push_back(ms[0]);
            uncounted.push_back(ms[1]);
            ratios.push_back(ms[0] / ms[1]);
        }
    }
    vantrel::LinkStatistics::Counting counting = statistics.counting(buses[0]->port(), 2);
    const auto begin = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
        counting.record(kCount, 0);
    }
    const double recordNs =
        std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / kRecords;
    return {median(counted), median(uncounted), median(ratios), recordNs};
}

}  // namespace

// With "profile" as argument: nothing but getCurrentData on one keep-alive connection for
// kProfileSeconds, after printing the service's process id, for a profiler to attach to.
int profileLoop(pid_t service, const std::vector<std::string>& calls) {
    std::printf("service pid %d\n", static_cast<int>(service));
    std::fflush(stdout);
    KeepAliveClient client(8383);
    const auto end = Clock::now() + std::chrono::seconds(kProfileSeconds);
    int failures = 0;
    for (std::size_t i = 0; Clock::now() < end; ++i) {
        failures += !hasValues(client.post(calls[i % calls.size()]));
    }
    return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    // Port 8383 and the catalogue folders of this run belong to this process alone.
    if (!isolateOrSay()) {
        return 1;
    }
    const TempDir work;
    work.write("devices.d/bench.yaml",
               "DeviceList:\n  - {identifier: BENCH, manufacturer: Vantrel, model: Bench, "
               "dataPointList: bench}\n");
    work.write("datapoints.d/bench.yaml", oneBlockOfTenRegistersYaml());
    std::vector<std::unique_ptr<SimulatedBus>> buses;
    std::vector<std::string> calls;
    for (int i = 0; i < kLines; ++i) {
        buses.push_back(std::make_unique<SimulatedBus>(kMap));
        calls.push_back(currentDataCall(buses.back()->port()));
    }
    ServiceProcess service(work.path());
    if (!service.waitForStart()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const BareHttpServer bareServer(kBarePort);
    if (!bareServer.running()) {
        std::fprintf(stderr, "the bare HTTP server did not start\n");
        return 1;
    }
    if (argc > 1 && std::string(argv[1]) == "profile") {
        return profileLoop(service.pid(), calls);
    }
    KeepAliveClient client(8383);
    KeepAliveClient bareClient(kBarePort);

    std::vector<double> bare;
    std::vector<double> served;
    std::vector<double> trivial;
    std::vector<double> bareHttp;
    std::vector<double> freshConnection;
    std::vector<double> portCheck;
    std::vector<double> bareListening;
    int failures = 0;
    // Interleaved, so that both see the same machine state.
    for (int i = 0; i < kWarmUp + kSamples; ++i) {
        const int line = i % kLines;
        Clock::duration took{};
        const bool bareOk = bareRead(buses[line]->port(), took);
        const double bareMs = milliseconds(took);
        const bool servedOk = hasValues(timedPost(client, calls[line], took));
        const double servedMs = milliseconds(took);
        failures += timedPost(client, kModelsCall, took).empty();
        const double trivialMs = milliseconds(took);
        HttpRequest fresh;
        fresh.body = calls[(line + kLines / 2) % kLines];
        auto begin = Clock::now();
        failures += !hasValues(httpRequest(fresh).body);
        const double freshMs = milliseconds(Clock::now() - begin);
        failures += timedPost(bareClient, kModelsCall, took).empty();
        failures += !bareOk + !servedOk;
        const double checkMs = checkMilliseconds(buses[line]->port(), failures);
        Clock::duration listened{};
        failures += !bareReadListening(buses[(line + kLines / 4) % kLines]->port(), listened);
        const double listeningMs = milliseconds(listened);
        if (i >= kWarmUp) {
            bare.push_back(bareMs);
            served.push_back(servedMs);
            trivial.push_back(trivialMs);
            bareHttp.push_back(milliseconds(took));
            freshConnection.push_back(freshMs);
            portCheck.push_back(checkMs);
            bareListening.push_back(listeningMs);
        }
    }
    const double bareMedian = median(bare);
    const double serviceMedian = median(served);
    const double httpMedian = median(bareHttp);
    std::printf("one block of %d registers over %d lines, %d samples each, %d failures\n", kCount,
                kLines, kSamples, failures);
    std::printf("bare libmodbus read on a fresh connection:      median %.3f ms\n", bareMedian);
    std::printf("getCurrentData through the service:             median %.3f ms\n", serviceMedian);
    std::printf("the same on a new TCP connection per request:  median %.3f ms\n",
                median(freshConnection));
    std::printf("for reference, getSupportedModels:              median %.3f ms\n",
                median(trivial));
    std::printf("for reference, bare libmicrohttpd round trip:   median %.3f ms\n", httpMedian);
    std::printf(
        "ratio service / bare read: %.2f (target at most 1.5; a service that added\n"
        "nothing to the bare HTTP round trip and the bare read would score %.2f)\n",
        serviceMedian / bareMedian, (httpMedian + bareMedian) / bareMedian);
    const double listeningMedian = median(bareListening);
    std::printf(
        "bare read listening for the silent interval after its answer: median %.3f ms\n"
        "ratio service / that read: %.2f (a service that added nothing to it and the bare HTTP "
        "round trip would score %.2f)\n",
        listeningMedian, serviceMedian / listeningMedian,
        (httpMedian + listeningMedian) / listeningMedian);
    const double checkMedian = median(portCheck);
    std::printf("serial line check of the port, per request:    median %.4f ms\n", checkMedian);
    std::printf("ratio check / bare read: %.4f; check / getCurrentData: %.4f\n",
                checkMedian / bareMedian, checkMedian / serviceMedian);
    const double share = serviceMedian - listeningMedian - httpMedian;
    std::printf(
        "the service's own share (service - listening bare read - bare round trip): %.3f ms\n",
        share);

    const std::vector<std::string> models(1, kModelsCall);
    const double cpuCurrent = serviceCpuPerCall(service.pid(), client, calls, failures);
    const double cpuModels = serviceCpuPerCall(service.pid(), client, models, failures);
    const double cpuBare = bareCpuPerRead(buses, failures);
    std::printf(
        "CPU per request, %d each: service getCurrentData %.3f ms, service "
        "getSupportedModels %.3f ms, bare libmodbus read %.3f ms (ratio %.2f)\n",
        kCpuSamples, cpuCurrent, cpuModels, cpuBare, cpuCurrent / cpuBare);

    const Medians quiet = currentDataMedians(client, calls, buses, failures);
    std::atomic<bool> stop{false};
    std::atomic<long> floodCalls{0};
    std::vector<std::thread> flood = startFlood(stop, floodCalls);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long floodBefore = floodCalls.load();
    const auto floodBegin = Clock::now();
    const Medians flooded = currentDataMedians(client, calls, buses, failures);
    const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodBegin).count();
    const double floodRate = static_cast<double>(floodCalls.load() - floodBefore) / floodSeconds;
    stop = true;
    for (auto& thread : flood) {
        thread.join();
    }
    std::printf(
        "getCurrentData median, %d samples: %.3f ms alone, %.3f ms while %d connections "
        "send getSupportedModels (%.0f/s): ratio %.2f (target at most 1.5)\n",
        kFloodSamples, quiet.service, flooded.service, kFloodConnections, floodRate,
        flooded.service / quiet.service);
    std::printf(
        "the bare libmodbus read beside it, on the same machine: %.3f ms alone, %.3f ms in the "
        "flood: ratio %.2f\n",
        quiet.bare, flooded.bare, flooded.bare / quiet.bare);
    const CountingCost counting = countingCost(buses, failures);
    std::printf(
        "a fresh link and a read in this process, %d pairs: median %.3f ms counted for "
        "getStatus, %.3f ms not counted; median ratio of a pair %.3f\n",
        kCountingSamples, counting.counted, counting.uncounted, counting.ratio);
    std::printf("counting one exchange (line and device): %.1f ns, ratio to the bare read %.6f\n",
                counting.recordNs, counting.recordNs / 1e6 / bareMedian);
    return failures == 0 ? 0 : 1;
}
