// The HTTP side of the real service: answers per method, the body limit, idle connections,
// parallel requests on the worker pool, the origin check and IPv6.
#include "link/ConnectionParams.h"
#include "support/ConsoleLines.h"
#include "support/HttpClient.h"
#include "support/MemoryScale.h"
#include "support/RawSocket.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kModelsCall =
    "{\"jsonrpc\":\"2.0\",\"method\":\"getSupportedModels\",\"params\":{\"name\":\"\"},\"id\":1}";
// The protocol handler's answer to kModelsCall with an empty catalogue, byte for byte.
constexpr const char* kModelsAnswer = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":null}\n";
constexpr std::size_t kMaxBody = std::size_t{1024} * 1024;
constexpr const char* kIdentifier = "SLOW-1";

HttpRequest requestOf(const std::string& method, const std::string& body) {
    HttpRequest request;
    request.method = method;
    request.body = body;
    return request;
}

// The service's resident memory in bytes, from /proc/<pid>/status.
std::size_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoul(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// A device on its own line that answers every request late; with `blocks` blocks in its
// list, one getCurrentData of all blocks takes about blocks * delayMs.
std::string lateDeviceMap(int delayMs) {
    return "baud: 9600\n"
           "devices:\n"
           "  - slave: 1\n"
           "    registers:\n"
           "      0: [42]\n"
           "    delayMs: " +
           std::to_string(delayMs) + "\n";
}

std::string blocksYaml(int blocks) {
    std::string yaml = "DataPoints:\n";
    for (int i = 0; i < blocks; ++i) {
        yaml +=
            "  - start: 0\n"
            "    end: 1\n"
            "    fields:\n"
            "      - type: uint16\n"
            "        gain: 1\n"
            "        mapping:\n"
            "          names: [value]\n";
    }
    return yaml;
}

std::string connectionTo(const SimulatedBus& bus) {
    return simulatedConnection(bus.port(), kIdentifier, 1);
}

Json::Value readAllBlocks(const SimulatedBus& bus) {
    Json::Value params;
    params["connectionParams"] = connectionTo(bus);
    params["block"] = -1;
    return rpcCall("getCurrentData", params, 1, 300s);
}

class HttpService : public ServiceFixture {
  protected:
    void TearDown() override {
        // A sanitizer report of the service would otherwise go unnoticed: it is killed.
        if (hasService_) {
            for (const auto& line : service().stderrLines()) {
                EXPECT_EQ(line.find("Sanitizer"), std::string::npos) << line;
            }
        }
    }
    void startEmpty() {
        start();
        hasService_ = true;
    }
    // A catalogue with one model whose datapoint list has `blocks` one-register blocks.
    void startWithBlocks(int blocks) {
        writeDefinitions("slow.yaml", deviceListYaml({{kIdentifier, "Vantrel", "Slow", "slow"}}));
        writeDataPointList("slow", blocksYaml(blocks));
        startEmpty();
    }

  private:
    bool hasService_ = false;
};

struct MethodCase {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
    int status;
    const char* allow;        // expected Allow header, "" for none
    const char* contentType;  // expected Content-Type, "" for none
    std::string answer;
};

void PrintTo(const MethodCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpMethods : public HttpService, public testing::WithParamInterface<MethodCase> {};

TEST_P(HttpMethods, AnswersEachMethodWithoutCorsHeaders) {
    if (IsSkipped()) {
        return;
    }
    startEmpty();
    const MethodCase& c = GetParam();
    HttpRequest request;
    request.method = c.method;
    request.path = c.path;
    request.body = c.body;
    HttpResponse response = httpRequest(request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.answer);
    EXPECT_EQ(response.headers["allow"], c.allow);
    EXPECT_EQ(response.headers["content-type"], c.contentType);
    EXPECT_EQ(response.headers.count("access-control-allow-origin"), 0u);
    // The service still answers afterwards.
    EXPECT_EQ(httpRequest(requestOf("POST", kModelsCall)).body, kModelsAnswer);
}

const std::string kNotification = "{\"jsonrpc\":\"2.0\",\"method\":\"notifyServer\",\"params\":{}}";
const std::string kParseError =
    "{\"error\":{\"code\":-32700,\"message\":\"JSON_PARSE_ERROR: The JSON-Object is not "
    "JSON-Valid\"},"
    "\"id\":null,\"jsonrpc\":\"2.0\"}\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpMethods,
    testing::Values(
        MethodCase{"PostCall", "POST", "/", kModelsCall, 200, "", "application/json",
                   kModelsAnswer},
        MethodCase{"PostOnAnyPath", "POST", "/rpc/v1?x=1", kModelsCall, 200, "", "application/json",
                   kModelsAnswer},
        MethodCase{"PostNotification", "POST", "/", kNotification, 200, "", "application/json", ""},
        MethodCase{"GetWithoutBody", "GET", "/", "", 405, "POST, OPTIONS", "text/plain",
                   "Not allowed HTTP Method"},
        MethodCase{"GetWithBody", "GET", "/", kModelsCall, 405, "POST, OPTIONS", "text/plain",
                   "Not allowed HTTP Method"},
        MethodCase{"PutWithBody", "PUT", "/", kModelsCall, 405, "POST, OPTIONS", "text/plain",
                   "Not allowed HTTP Method"},
        MethodCase{"DeleteWithBody", "DELETE", "/", kModelsCall, 405, "POST, OPTIONS", "text/plain",
                   "Not allowed HTTP Method"},
        MethodCase{"PatchWithBody", "PATCH", "/", kModelsCall, 405, "POST, OPTIONS", "text/plain",
                   "Not allowed HTTP Method"},
        MethodCase{"Options", "OPTIONS", "/", "", 200, "POST, OPTIONS", "", ""},
        MethodCase{"OptionsWithBody", "OPTIONS", "/", kModelsCall, 200, "POST, OPTIONS", "", ""}),
    [](const testing::TestParamInfo<MethodCase>& item) { return std::string(item.param.name); });

TEST_F(HttpService, AnswersANotificationWithAnEmptyBodyAndWritesItsLine) {
    if (IsSkipped()) {
        return;
    }
    startEmpty();
    HttpResponse response = rpcNotify("notifyServer", Json::Value(Json::objectValue));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    EXPECT_TRUE(service().waitForStdoutLine("server received some Notification"));
}

TEST_F(HttpService, AnswersAnEmptyOrBrokenBodyWithTheParseError) {
    if (IsSkipped()) {
        return;
    }
    startEmpty();
    for (const std::string body : {"", "{", "not json"}) {
        const HttpResponse response = httpRequest(requestOf("POST", body));
        EXPECT_EQ(response.status, 200) << body;
        EXPECT_EQ(response.body, kParseError) << body;
    }
}

struct OriginCase {
    const char* name;
    const char* method;
    std::string origin;  // "" for no Origin header
    int status;
    std::string host = "";  // the Host header; "" for the client's own ("127.0.0.1:8383")
};

void PrintTo(const OriginCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpOrigins : public HttpService, public testing::WithParamInterface<OriginCase> {};

TEST_P(HttpOrigins, RefusesRequestsFromPagesOfOtherHosts) {
    if (IsSkipped()) {
        return;
    }
    startEmpty();
    const OriginCase& c = GetParam();
    HttpRequest request = requestOf(c.method, kModelsCall);
    if (!c.origin.empty()) {
        request.headers["Origin"] = c.origin;
    }
    if (!c.host.empty()) {
        request.headers["Host"] = c.host;
    }
    HttpResponse response = httpRequest(request);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200 && std::string(c.method) == "POST") {
        EXPECT_EQ(response.body, kModelsAnswer);
    }
    if (c.status == 403) {
        EXPECT_EQ(response.headers["content-type"], "text/plain");
        EXPECT_FALSE(response.body.empty());
    }
    EXPECT_EQ(response.headers.count("access-control-allow-origin"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpOrigins,
    testing::Values(OriginCase{"NoOrigin", "POST", "", 200},
                    OriginCase{"SameHost", "POST", "http://127.0.0.1:8383", 200},
                    OriginCase{"ForeignHost", "POST", "http://evil.example", 403},
                    OriginCase{"SameHostOtherPort", "POST", "http://127.0.0.1:8080", 403},
                    OriginCase{"NullOrigin", "POST", "null", 403},
                    OriginCase{"ForeignPreflight", "OPTIONS", "http://evil.example", 403},
                    OriginCase{"ForeignGet", "GET", "http://evil.example", 403},
                    // DNS rebinding: the attacker's name now points at this machine.
                    OriginCase{"RebindingPair", "POST", "http://attacker.example:8383", 403,
                               "attacker.example:8383"},
                    OriginCase{"RebindingPreflight", "OPTIONS", "http://attacker.example:8383", 403,
                               "attacker.example:8383"},
                    OriginCase{"NoOriginAnyHost", "POST", "", 200, "attacker.example:8383"},
                    OriginCase{"Localhost", "POST", "http://localhost:8383", 200,
                               "localhost:8383"}),
    [](const testing::TestParamInfo<OriginCase>& item) { return std::string(item.param.name); });

TEST_F(HttpService, ServesBrowsersUnderThisMachinesOwnName) {
    if (IsSkipped()) {
        return;
    }
    startEmpty();
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    for (const std::string& host : {std::string(name), std::string(name) + ".local"}) {
        HttpRequest request = requestOf("POST", kModelsCall);
        request.headers["Host"] = host + ":8383";
        request.headers["Origin"] = "http://" + host + ":8383";
        const HttpResponse response = httpRequest(request);
        EXPECT_EQ(response.status, 200) << host;
        EXPECT_EQ(response.body, kModelsAnswer) << host;
    }
}

TEST_F(HttpService, AnswersOnIpv6Loopback) {
    if (IsSkipped()) {
        return;
    }
    startEmpty();
    HttpRequest request = requestOf("POST", kModelsCall);
    request.host = "::1";
    const HttpResponse response = httpRequest(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kModelsAnswer);
    request.headers["Origin"] = "http://[::1]:8383";
    EXPECT_EQ(httpRequest(request).status, 200);
}

// Gateways often run with IPv6 switched off; the service then serves IPv4 alone.
TEST_F(HttpService, AnswersOnIpv4WhenIpv6IsDisabled) {
    if (IsSkipped()) {
        return;
    }
    // The test's own network namespace: the setting goes with it. Restored for later tests
    // run in the same process.
    auto setIpv6Disabled = [](const char* value) {
        for (const char* name : {"all", "default", "lo"}) {
            std::ofstream(std::string("/proc/sys/net/ipv6/conf/") + name + "/disable_ipv6")
                << value;
        }
    };
    setIpv6Disabled("1");
    startEmpty();
    EXPECT_FALSE(portOpen("::1", 8383, 2s));
    EXPECT_EQ(httpRequest(requestOf("POST", kModelsCall)).body, kModelsAnswer);
    setIpv6Disabled("0");
}

TEST_F(HttpService, RefusesBodiesOverTheLimitWithoutHoldingThem) {
    if (IsSkipped()) {
        return;
    }
    startEmpty();
    const std::string body(2 * kMaxBody, 'x');
    const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:8383\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    auto refuse = [&](RawSocket& upload) {
        HttpResponse response = upload.readResponse(30s);
        EXPECT_EQ(response.status, 413);
        EXPECT_EQ(response.headers["connection"], "close");
        // The rest of the body is not taken; the service closes the connection.
        upload.send(body, 5s);
        EXPECT_TRUE(upload.waitClosed(30s));
    };
    // Once before measuring, so that what the first refusal allocates for good is not counted.
    RawSocket first;
    ASSERT_TRUE(first.connected());
    first.send(head);
    refuse(first);
    const std::size_t before = residentBytes(service().pid());
    ASSERT_GT(before, 0u);
    // Several at once: if any were held, memory would grow by many bodies.
    constexpr int kUploads = 8;
    constexpr std::size_t kFirstPart = std::size_t{64} * 1024;
    std::vector<RawSocket> uploads;
    uploads.reserve(kUploads);
    for (int i = 0; i < kUploads; ++i) {
        uploads.emplace_back();
        ASSERT_TRUE(uploads.back().connected());
        ASSERT_EQ(uploads.back().send(head + body.substr(0, kFirstPart)), head.size() + kFirstPart);
    }
    for (auto& upload : uploads) {
        refuse(upload);
    }
    const std::size_t after = residentBytes(service().pid());
    // Eight bodies held would be 16 MiB, many times more under a sanitizer.
    EXPECT_LT(after, before + kMemoryScale * body.size())
        << "before " << before << ", after " << after;
    std::cout << "resident memory grew by " << (after > before ? after - before : 0) << " bytes\n";
    EXPECT_EQ(httpRequest(requestOf("POST", kModelsCall)).body, kModelsAnswer);
}

TEST_F(HttpService, ReadsABodyJustUnderTheLimit) {
    if (IsSkipped()) {
        return;
    }
    startEmpty();
    // A valid call padded with spaces to the limit.
    std::string body = kModelsCall;
    body += std::string(kMaxBody - body.size(), ' ');
    const HttpResponse response = httpRequest(requestOf("POST", body));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kModelsAnswer);
    // One byte more is refused from the announced length alone. The refusal is read before
    // any of the body is sent: a client still writing when the service closes may see the
    // connection reset before it reads the answer.
    RawSocket over;
    ASSERT_TRUE(over.connected());
    over.send("POST / HTTP/1.1\r\nHost: 127.0.0.1:8383\r\nContent-Length: " +
              std::to_string(kMaxBody + 1) + "\r\n\r\n");
    EXPECT_EQ(over.readResponse(30s).status, 413);
}

TEST_F(HttpService, ClosesAChunkedUploadThatPassesTheLimit) {
    if (IsSkipped()) {
        return;
    }
    startEmpty();
    const std::size_t before = residentBytes(service().pid());
    RawSocket socket;
    ASSERT_TRUE(socket.connected());
    socket.send("POST / HTTP/1.1\r\nHost: 127.0.0.1:8383\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    // 64 MiB offered, far more than socket buffers hold: the service stops taking them soon
    // after the first MiB, closes the connection, and holds none of the rest.
    constexpr std::size_t kOffered = 64 * kMaxBody;
    std::size_t sent = 0;
    while (sent < kOffered && socket.send(chunk, 10s) == chunk.size()) {
        sent += chunk.size();
    }
    EXPECT_LT(sent, kOffered);
    EXPECT_TRUE(socket.waitClosed(30s));
    EXPECT_LT(residentBytes(service().pid()), before + 8 * kMaxBody);
    EXPECT_EQ(httpRequest(requestOf("POST", kModelsCall)).body, kModelsAnswer);
}

TEST_F(HttpService, ClosesIdleConnectionsButAnswersARequestThatRunsLonger) {
    if (IsSkipped()) {
        return;
    }
    // The service built with a 3 s idle limit (the 30 s one would hold the suite for half a
    // minute), and 30 blocks answered 300 ms late each (well within the 500 ms the link
    // waits): about 9 s, three times the limit.
    constexpr int kBlocks = 30;
    useServiceBinary(VANTREL_SHORT_LIMITS_SERVICE_BINARY);
    SimulatedBus bus(lateDeviceMap(300));
    startWithBlocks(kBlocks);
    auto slow = std::async(std::launch::async, [&] { return readAllBlocks(bus); });
    RawSocket idle;
    RawSocket halfSent;
    ASSERT_TRUE(idle.connected());
    ASSERT_TRUE(halfSent.connected());
    halfSent.send("POST / HTTP/1.1\r\nHost: 127.0.0.1:8383\r\nContent-Length: 100\r\n\r\n{");
    const auto opened = Clock::now();
    EXPECT_TRUE(idle.waitClosed(60s));
    EXPECT_TRUE(halfSent.waitClosed(60s));
    const auto closedAfter =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - opened);
    std::cout << "idle connections closed after " << closedAfter.count() << " s\n";
    // Not before the limit (libmicrohttpd counts it in whole seconds).
    EXPECT_GE(closedAfter.count(), VANTREL_SHORT_IDLE_SECONDS - 1);
    // Both went while the slow request still ran.
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
    const Json::Value answer = slow.get();
    ASSERT_TRUE(answer["result"].isArray()) << answer;
    EXPECT_EQ(answer["result"].size(), static_cast<unsigned>(kBlocks));
}

TEST_F(HttpService, ServesANewClientWhile500ConnectionsSitIdle) {
    if (IsSkipped()) {
        return;
    }
    startEmpty();
    std::vector<RawSocket> sockets;
    sockets.reserve(500);
    for (int i = 0; i < 500; ++i) {
        sockets.emplace_back();
        ASSERT_TRUE(sockets.back().connected()) << "connection " << i;
        if (i % 2 == 1) {
            sockets.back().send("POST / HTTP/1.1\r\nHost: 127.0.0.1:8383\r\n");
        }
    }
    HttpRequest request = requestOf("POST", kModelsCall);
    request.timeout = 10s;
    const HttpResponse response = httpRequest(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kModelsAnswer);
}

// 51 requests of about 1.2 s each, every one on its own line (requests on one line wait for
// each other). The first 50 run together on the 50 workers; the 51st starts only when a
// worker is free, while getSupportedModels and getStatus are answered at once.
TEST_F(HttpService, Runs50RequestsAtOnceAndQueuesThe51st) {
    if (IsSkipped()) {
        return;
    }
    constexpr int kWorkers = 50;
    constexpr int kBlocks = 4;
    std::vector<std::unique_ptr<SimulatedBus>> buses;
    buses.reserve(kWorkers + 1);
    for (int i = 0; i <= kWorkers; ++i) {
        buses.push_back(std::make_unique<SimulatedBus>(lateDeviceMap(300)));
    }
    startWithBlocks(kBlocks);

    std::atomic<int> answered{0};
    const auto begin = Clock::now();
    auto request = [&](const SimulatedBus& bus) {
        return std::async(std::launch::async, [&] {
            Json::Value answer = readAllBlocks(bus);
            ++answered;
            return std::make_pair(answer, Clock::now() - begin);
        });
    };
    std::vector<std::future<std::pair<Json::Value, Clock::duration>>> answers;
    answers.reserve(kWorkers + 1);
    for (int i = 0; i < kWorkers; ++i) {
        answers.push_back(request(*buses[i]));
    }
    // Every one of the 50 has had its first block served before any of them is answered.
    const auto deadline = Clock::now() + 60s;
    auto allStarted = [&] {
        for (int i = 0; i < kWorkers; ++i) {
            if (buses[i]->served().empty()) {
                return false;
            }
        }
        return true;
    };
    while (!allStarted() && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(allStarted());
    EXPECT_EQ(answered.load(), 0);
    // A request that needs no serial line does not wait for a worker.
    Json::Value name;
    name["name"] = "";
    EXPECT_EQ(rpcCall("getSupportedModels", name, 1, 5s)["result"][kIdentifier], "Vantrel, Slow");
    // Nor does the status, though every line it counts is held by a request on a bus.
    const Json::Value status = rpcCall("getStatus", Json::Value(Json::objectValue), 2, 5s);
    EXPECT_TRUE(status["result"]["lines"].isArray()) << status;
    EXPECT_EQ(answered.load(), 0) << "answered only once a worker was free";

    answers.push_back(request(*buses[kWorkers]));
    const SimulatedBus& last = *buses[kWorkers];
    while (last.served().empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(last.served().empty());
    EXPECT_GT(answered.load(), 0) << "the 51st request ran before any worker was free";

    Clock::duration slowestOf50{};
    for (int i = 0; i <= kWorkers; ++i) {
        const auto [answer, elapsed] = answers[i].get();
        ASSERT_TRUE(answer["result"].isArray()) << "request " << i << ": " << answer;
        EXPECT_EQ(answer["result"].size(), static_cast<unsigned>(kBlocks)) << "request " << i;
        if (i < kWorkers) {
            slowestOf50 = std::max(slowestOf50, elapsed);
        } else {
            std::cout << "50 requests done after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(slowestOf50).count()
                      << " ms, the 51st after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
                      << " ms\n";
        }
    }
}

TEST_F(HttpService, ReportsAnErrorWhenThePortIsTaken) {
    if (IsSkipped()) {
        return;
    }
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8383);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ServiceProcess& process = launch();
    EXPECT_EQ(process.waitForExit(), 0);
    EXPECT_EQ(countLine(process.stdoutLines(), "Error starting Server"), 1u);
    EXPECT_EQ(countLine(process.stdoutLines(), "Server started successfully"), 0u);
    ::close(holder);
}

}  // namespace
}  // namespace vantrel::test
