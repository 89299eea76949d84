// Requests per second of getSupportedModels through the service, over 1 and over 32 keep-alive
// connections, against baselines measured in the same run: a bare libmicrohttpd server with the
// connector's network threads answering a fixed body of the same size, once on the network
// thread that received the request (the floor for any service on libmicrohttpd) and once
// handed to a pool of 50 workers and back by suspend and resume; and the same service objects
// behind libjson-rpc-cpp's own HttpServer (50 libmicrohttpd threads, each handler run on the
// thread that accepted it). A first argument measures that one number of connections alone.
#include "BareHttpServer.h"

#include "common/FileDescriptor.h"
#include "service/DeviceService.h"
#include "service/HttpConnector.h"
#include "service/Interfaces.h"
#include "support/Isolation.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <jsonrpccpp/server/connectors/httpserver.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kServicePort = 8383;
constexpr int kPooledPort = 8384;
constexpr int kInlinePort = 8385;
constexpr int kLibraryPort = 8386;
constexpr int kDefaultConnections = 32;
constexpr int kWorkers = 50;
constexpr int kRounds = 5;
constexpr auto kWarmUp = 500ms;
constexpr auto kMeasure = 2s;

constexpr const char* kCall =
    R"({"jsonrpc":"2.0","method":"getSupportedModels","params":{"name":""},"id":1})";

std::string requestBytes(int port) {
    const std::string body = kCall;
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// One keep-alive connection: sends a request, reads the whole answer. Returns the body, or
// nothing (and closes) when the exchange fails.
class Client {
  public:
    explicit Client(int port) : fd_(connectTo(port)), request_(requestBytes(port)) {}

    bool exchange(std::string& body) {
        if (!fd_.valid() || ::send(fd_.get(), request_.data(), request_.size(), MSG_NOSIGNAL) !=
                                static_cast<ssize_t>(request_.size())) {
            return false;
        }
        buffer_.clear();
        std::size_t total = std::string::npos;
        std::size_t headEnd = std::string::npos;
        char chunk[4096];
        while (total == std::string::npos || buffer_.size() < total) {
            const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
            if (n <= 0) {
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
            if (headEnd == std::string::npos &&
                (headEnd = buffer_.find("\r\n\r\n")) != std::string::npos) {
                const std::size_t length = buffer_.find("Content-Length: ");
                if (length == std::string::npos || buffer_.compare(9, 3, "200") != 0) {
                    return false;
                }
                total = headEnd + 4 + std::strtoul(buffer_.c_str() + length + 16, nullptr, 10);
            }
        }
        body.assign(buffer_, headEnd + 4, std::string::npos);
        return true;
    }

  private:
    vantrel::FileDescriptor fd_;
    std::string request_;
    std::string buffer_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Throughput {
    double perSecond = 0;
    long failures = 0;
};

// `connections` threads, each on its own connection, for kWarmUp then kMeasure.
Throughput measure(int port, int connections, const std::string& expectedBody) {
    std::atomic<bool> counting{false};
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::atomic<long> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(connections);
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&] {
            Client client(port);
            std::string body;
            long mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (!client.exchange(body) || body != expectedBody) {
                    ++failures;
                    return;
                }
                if (counting.load(std::memory_order_relaxed)) {
                    ++mine;
                }
            }
            done += mine;
        });
    }
    std::this_thread::sleep_for(kWarmUp);
    counting = true;
    const auto begin = Clock::now();
    std::this_thread::sleep_for(kMeasure);
    stop = true;
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    for (auto& thread : threads) {
        thread.join();
    }
    return {static_cast<double>(done.load()) / seconds, failures.load()};
}

// What the service answers to kCall with an empty catalogue, fetched once.
std::string serviceAnswer() {
    Client client(kServicePort);
    std::string body;
    return client.exchange(body) ? body : std::string();
}

// The bare servers and the library's connector run in a child process of their own, as the
// service does; the library's connector serves an empty catalogue, as the service does here.
pid_t startBaselines(const std::string& body, const std::string& workDir) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        vantrel::BareHttpServer pooled(kPooledPort, vantrel::BareHttpServer::Mode::Pooled, kWorkers,
                                       body);
        vantrel::BareHttpServer inlined(kInlinePort, vantrel::BareHttpServer::Mode::Inline,
                                        kWorkers, body);
        if (::chdir(workDir.c_str()) != 0) {
            ::_exit(1);
        }
        vantrel::DeviceService catalogue;
        jsonrpc::HttpServer connector(kLibraryPort, "", "", kWorkers);
        vantrel::Interfaces library(connector, catalogue);
        const bool up = pooled.running() && inlined.running() && library.StartListening();
        const char status = up ? 'y' : 'n';
        (void)!::write(ready[1], &status, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char status = 'n';
    (void)!::read(ready[0], &status, 1);
    ::close(ready[0]);
    if (status != 'y' && child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

struct Table {
    int connections = 0;
    double median[4] = {};
    double ratio[4] = {};
    long failures = 0;
};

enum { kService, kPooled, kInline, kLibrary, kTargets };
const char* const kNames[kTargets] = {"service (own connector)",
                                      "bare libmicrohttpd, same threads, via 50 workers",
                                      "bare libmicrohttpd, same threads, answered at once",
                                      "libjson-rpc-cpp HttpServer, same service"};

// Per target the requests per second of each round; the rounds interleave the targets, so that
// all of them see the same machine state, and the ratios are taken per round.
Table measureAll(int connections, const std::string& body) {
    const int ports[kTargets] = {kServicePort, kPooledPort, kInlinePort, kLibraryPort};
    std::vector<double> rates[kTargets];
    Table table;
    table.connections = connections;
    for (int round = 0; round < kRounds; ++round) {
        for (int target = 0; target < kTargets; ++target) {
            const Throughput t = measure(ports[target], connections, body);
            rates[target].push_back(t.perSecond);
            table.failures += t.failures;
        }
        std::printf(
            "%d connections, round %d: service %.0f/s, bare via workers %.0f/s, bare at "
            "once %.0f/s, library connector %.0f/s\n",
            connections, round + 1, rates[kService][round], rates[kPooled][round],
            rates[kInline][round], rates[kLibrary][round]);
    }
    for (int target = 0; target < kTargets; ++target) {
        std::vector<double> ratios;
        for (int round = 0; round < kRounds; ++round) {
            ratios.push_back(rates[kService][round] / rates[target][round]);
        }
        table.median[target] = median(rates[target]);
        table.ratio[target] = median(ratios);
    }
    return table;
}

void print(const Table& table) {
    std::printf(
        "getSupportedModels, %d keep-alive connection(s), %d rounds of %lld s, %ld "
        "failures; medians:\n",
        table.connections, kRounds, static_cast<long long>(kMeasure.count()), table.failures);
    for (int target = 0; target < kTargets; ++target) {
        std::printf("  %-52s %9.0f requests/s  service ratio %.2f\n", kNames[target],
                    table.median[target], table.ratio[target]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts = {1, kDefaultConnections};
    if (argc > 1) {
        counts = {std::max(1, std::atoi(argv[1]))};
    }
    using namespace vantrel::test;
    // Port 8383 belongs to this run alone.
    if (!isolateOrSay()) {
        return 1;
    }
    const TempDir work;
    ServiceProcess service(work.path());
    if (!service.waitForStart()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const std::string body = serviceAnswer();
    if (body.empty()) {
        std::fprintf(stderr, "the service did not answer\n");
        return 1;
    }
    const pid_t bare = startBaselines(body, work.path());
    if (bare < 0) {
        std::fprintf(stderr, "the bare servers did not start\n");
        return 1;
    }
    std::vector<Table> tables;
    for (const int connections : counts) {
        tables.push_back(measureAll(connections, body));
    }
    ::kill(bare, SIGKILL);
    ::waitpid(bare, nullptr, 0);
    std::printf("network threads: %u (service and bare servers)\n",
                vantrel::HttpConnector::networkThreads());
    long failures = 0;
    for (const Table& table : tables) {
        print(table);
        failures += table.failures;
    }
    return failures == 0 ? 0 : 1;
}
