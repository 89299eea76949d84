// The front against the faults a network brings, on the real service: heads it must refuse,
// answers sent before a body was read, heads that never end, bursts past the connection limit,
// requests that arrive once a stop began, and an output nobody reads.
#include "link/ConnectionParams.h"
#include "support/HttpClient.h"
#include "support/MemoryScale.h"
#include "support/RawSocket.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kModelsCall =
    "{\"jsonrpc\":\"2.0\",\"method\":\"getSupportedModels\",\"params\":{\"name\":\"\"},\"id\":1}";
constexpr std::size_t kMaxBody = std::size_t{1024} * 1024;

std::string post(const std::string& headers, const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1:8383\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool modelsAnswered() {
    HttpRequest request;
    request.body = kModelsCall;
    request.timeout = 10s;
    const HttpResponse response = httpRequest(request);
    return response.status == 200 && parseJson(response.body).isMember("result");
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

struct HeadCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.name;
}

class AmbiguousHeads : public ServiceFixture, public testing::WithParamInterface<HeadCase> {};

// Each is answered once, 400, and the connection ends: no second status line, no request
// served under one reading of the head.
TEST_P(AmbiguousHeads, GetOne400AndTheConnectionCloses) {
    if (IsSkipped()) {
        return;
    }
    start();
    RawSocket socket;
    ASSERT_TRUE(socket.connected());
    socket.send(GetParam().bytes);
    EXPECT_EQ(socket.readResponse(10s).status, 400);
    EXPECT_EQ(socket.readResponse(10s).status, 0) << "a second answer";
    EXPECT_TRUE(modelsAnswered());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AmbiguousHeads,
    testing::Values(
        HeadCase{"TwoHosts", post("Host: evil.example\r\n", kModelsCall)},
        HeadCase{
            "TwoOrigins",
            post("Origin: http://127.0.0.1:8383\r\nOrigin: http://evil.example\r\n", kModelsCall)},
        HeadCase{"FoldedOrigin",
                 post("Origin: http://127.0.0.1:8383\r\n evil.example\r\n", kModelsCall)},
        HeadCase{"NegativeLength",
                 "POST / HTTP/1.1\r\nHost: 127.0.0.1:8383\r\nContent-Length: -1\r\n\r\n{}"},
        HeadCase{"HugeLength",
                 "POST / HTTP/1.1\r\nHost: 127.0.0.1:8383\r\nContent-Length: "
                 "100000000000000000000000\r\n\r\n{}"},
        HeadCase{"TwoLengths",
                 "POST / HTTP/1.1\r\nHost: 127.0.0.1:8383\r\nContent-Length: 2\r\n"
                 "Content-Length: 3\r\n\r\n{}"}),
    [](const testing::TestParamInfo<HeadCase>& item) { return std::string(item.param.name); });

class Front : public ServiceFixture {};

// A client that sends its whole body before it reads (as most HTTP clients do) still reads
// the 413, whether the body was announced or chunked.
TEST_F(Front, AnEarly413IsReadByAClientThatWritesFirst) {
    if (IsSkipped()) {
        return;
    }
    start();
    const std::string body(2 * kMaxBody, 'x');
    const std::string chunked = "200000\r\n" + body + "\r\n0\r\n\r\n";
    const std::string uploads[] = {
        post("", body),
        "POST / HTTP/1.1\r\nHost: 127.0.0.1:8383\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
    };
    for (const std::string& upload : uploads) {
        RawSocket socket;
        ASSERT_TRUE(socket.connected());
        EXPECT_EQ(socket.send(upload, 20s), upload.size());
        HttpResponse response = socket.readResponse(20s);
        EXPECT_EQ(response.status, 413);
        EXPECT_EQ(response.headers["connection"], "close");
        EXPECT_TRUE(socket.waitClosed(20s));
    }
    EXPECT_TRUE(modelsAnswered());
}

// A head that comes one byte at a time, each within the idle limit, still has to be whole
// within the head's limit (2 s in this build).
TEST_F(Front, ATrickledHeadIsCutOffAtItsDeadline) {
    if (IsSkipped()) {
        return;
    }
    useServiceBinary(VANTREL_SHORT_LIMITS_SERVICE_BINARY);
    start();
    const std::string request = post("X-Padding: " + std::string(60, 'p') + "\r\n", kModelsCall);
    RawSocket socket;
    ASSERT_TRUE(socket.connected());
    std::size_t sent = 0;
    const auto end = Clock::now() + 60s;
    while (sent < request.size() && Clock::now() < end &&
           socket.send(request.substr(sent, 1), 1s) == 1) {
        ++sent;
        std::this_thread::sleep_for(200ms);
        if (socket.waitClosed(1ms)) {
            break;
        }
    }
    EXPECT_LT(sent, request.find("\r\n\r\n")) << "the whole head was taken";
    EXPECT_TRUE(modelsAnswered());
}

// A request that arrives on a kept connection once the stop has begun is answered 503, not
// dropped.
TEST_F(Front, ARequestAfterTheStopSignalGets503) {
    if (IsSkipped()) {
        return;
    }
    SimulatedBus bus(
        "baud: 9600\ndevices:\n  - slave: 1\n    registers:\n      0: [42]\n"
        "    delayMs: 400\n");
    writeDefinitions("slow.yaml", deviceListYaml({{"SLOW-1", "Vantrel", "Slow", "slow"}}));
    std::string list = "DataPoints:\n";
    for (int i = 0; i < 10; ++i) {
        list +=
            "  - start: 0\n    end: 1\n    fields:\n      - type: uint16\n        gain: 1\n"
            "        mapping:\n          names: [value]\n";
    }
    writeDataPointList("slow", list);
    start();
    RawSocket kept;
    ASSERT_TRUE(kept.connected());
    kept.send(keepAlivePost(kModelsCall));
    ASSERT_EQ(kept.readResponse(10s).status, 200);
    Json::Value params;
    params["connectionParams"] = simulatedConnection(bus.port(), "SLOW-1", 1);
    params["block"] = -1;
    auto slow = std::async(std::launch::async, [&] { return rpcCall("getCurrentData", params); });
    ASSERT_TRUE(eventually([&] { return !bus.served().empty(); }));
    ASSERT_EQ(::kill(service().pid(), SIGTERM), 0);
    ASSERT_TRUE(eventually([] { return !portOpen("127.0.0.1", 8383, 1s); }));
    kept.send(keepAlivePost(kModelsCall));
    EXPECT_EQ(kept.readResponse(10s).status, 503);
    EXPECT_TRUE(slow.get()["result"].isArray());
    EXPECT_EQ(service().waitForExit(20s), 0);
}

std::size_t openDescriptors(pid_t pid) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

// With the descriptor limit lowered to 300, a burst of 600 connections: those beyond the
// limit are refused, the service keeps descriptors for its serial lines, serves again once
// they close, and stops as usual.
TEST_F(Front, ABurstPastTheConnectionLimitIsRefusedAndLeavesRoomForSerialLines) {
    if (IsSkipped()) {
        return;
    }
    constexpr int kDescriptors = 300;
    SimulatedBus bus("baud: 9600\ndevices:\n  - slave: 1\n    registers:\n      0: [42]\n");
    writeDefinitions("meter.yaml", deviceListYaml({{"M-1", "Vantrel", "Meter", "meter"}}));
    writeDataPointList("meter", minimalDataPointListYaml());
    useServiceBinary("/usr/bin/prlimit");
    start({"--nofile=" + std::to_string(kDescriptors), VANTREL_SERVICE_BINARY});
    std::vector<RawSocket> burst;
    burst.reserve(600);
    for (int i = 0; i < 600; ++i) {
        burst.emplace_back("127.0.0.1", 8383, 2s);
    }
    // Every connection was taken or refused: none waits in the backlog.
    ASSERT_TRUE(eventually([&] { return openDescriptors(service().pid()) > 150; }));
    EXPECT_LT(openDescriptors(service().pid()), static_cast<std::size_t>(kDescriptors) - 64);
    HttpRequest refused;
    refused.body = kModelsCall;
    refused.timeout = 10s;
    const int status = httpRequest(refused).status;
    EXPECT_TRUE(status == 503 || status == 0) << status;
    // A few slots free again: a device request gets its connection and its serial line.
    burst.erase(burst.begin(), burst.begin() + 20);
    Json::Value params;
    params["connectionParams"] = simulatedConnection(bus.port(), "M-1", 1);
    Json::Value answer;
    EXPECT_TRUE(eventually([&] {
        answer = rpcCall("getCurrentData", params, 1, 10s);
        return !answer.isNull();
    }));
    EXPECT_EQ(answer["result"][0]["value"].asDouble(), 42.0) << answer.toStyledString();
    burst.clear();
    EXPECT_TRUE(eventually(modelsAnswered));
    ASSERT_EQ(::kill(service().pid(), SIGTERM), 0);
    EXPECT_EQ(service().waitForExit(20s), 0);
}

// The service with its standard output a pipe that nobody reads: the console writer stalls,
// requests are still answered.
TEST_F(Front, AStdoutNobodyReadsHoldsNoRequest) {
    if (IsSkipped()) {
        return;
    }
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const std::string dir = workDir();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::dup2(pipe[1], STDOUT_FILENO) < 0 || ::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execl(VANTREL_SERVICE_BINARY, VANTREL_SERVICE_BINARY, nullptr);
        ::_exit(127);
    }
    ::close(pipe[1]);
    ASSERT_TRUE(eventually([] { return portOpen("127.0.0.1", 8383, 1s); }));
    // Far more lines than a pipe holds.
    for (int i = 0; i < 4000; ++i) {
        ASSERT_EQ(rpcNotify("notifyServer", Json::Value(Json::objectValue)).status, 200) << i;
    }
    EXPECT_TRUE(modelsAnswered());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipe[0]);
}

// Twelve requests for one silent device when the stop comes: each one is answered (its result,
// or 503 for one that never started), and the service ends with status 0.
TEST_F(Front, AStopWithRequestsPendingOnTheBusAnswersEachAndEndsWithZero) {
    if (IsSkipped()) {
        return;
    }
    SimulatedBus bus("devices:\n  - slave: 1\n    silent: true\n");
    writeDefinitions("meter.yaml", deviceListYaml({{"M-1", "Vantrel", "Meter", "meter"}}));
    writeDataPointList("meter", minimalDataPointListYaml());
    start();
    Json::Value params;
    params["connectionParams"] = simulatedConnection(bus.port(), "M-1", 1);
    std::vector<std::future<HttpResponse>> answers;
    for (int i = 0; i < 12; ++i) {
        answers.push_back(std::async(std::launch::async, [&params] {
            HttpRequest request;
            Json::Value call;
            call["jsonrpc"] = "2.0";
            call["method"] = "getCurrentData";
            call["params"] = params;
            call["id"] = 1;
            request.body = Json::FastWriter().write(call);
            request.timeout = 30s;
            return httpRequest(request);
        }));
    }
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(::kill(service().pid(), SIGTERM), 0);
    const auto signalled = Clock::now();
    EXPECT_EQ(service().waitForExit(20s), 0);
    EXPECT_LE(Clock::now() - signalled, 10s);
    for (auto& answer : answers) {
        const HttpResponse response = answer.get();
        EXPECT_TRUE(response.status == 200 || response.status == 503) << response.status;
    }
}

// The service's resident memory, sampled while `load` runs: the peak.
long peakResidentKb(pid_t pid, const std::function<void()>& load) {
    std::atomic<bool> done{false};
    long peak = residentKb(pid);
    std::thread sampler([&] {
        while (!done.load()) {
            peak = std::max(peak, residentKb(pid));
            std::this_thread::sleep_for(5ms);
        }
    });
    load();
    done = true;
    sampler.join();
    return peak;
}

// A call whose params are padded with empty arrays to about 1 MiB: no real call holds that
// many values.
std::string paddedCall(const std::string& method, const Json::Value& params) {
    Json::Value call;
    call["jsonrpc"] = "2.0";
    call["method"] = method;
    call["params"] = params;
    call["id"] = 1;
    std::string text = Json::FastWriter().write(call);
    std::string padding = "\"pad\":[";
    while (padding.size() + text.size() < kMaxBody - 16) {
        padding += "[],";
    }
    padding += "[]],";
    return text.insert(text.find("\"params\":{") + 10, padding);
}

void sendAll(const std::vector<std::string>& bodies) {
    std::vector<std::future<HttpResponse>> answers;
    for (const std::string& body : bodies) {
        answers.push_back(std::async(std::launch::async, [&body] {
            HttpRequest request;
            request.body = body;
            return httpRequest(request);
        }));
    }
    for (auto& answer : answers) {
        EXPECT_NE(answer.get().status, 0);
    }
}

// One round of what hostile clients may send: parallel 1 MiB calls padded with values, then 300
// connections each holding nearly a whole body. Returns the peak resident memory of each part.
std::pair<long, long> abuseRound(pid_t pid, const std::string& modelsBody,
                                 const std::string& deviceBody) {
    const long parsed = peakResidentKb(pid, [&] {
        sendAll(std::vector<std::string>(60, modelsBody));
        sendAll(std::vector<std::string>(8, deviceBody));
    });
    const long held = peakResidentKb(pid, [&] {
        std::vector<RawSocket> holders(300);
        const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:8383\r\nContent-Length: " +
                                 std::to_string(kMaxBody) + "\r\n\r\n";
        const std::string part(kMaxBody - 1, ' ');
        for (RawSocket& holder : holders) {
            holder.send(head + part, 2s);
        }
        EXPECT_TRUE(modelsAnswered());
    });
    return {parsed, held};
}

// What clients send does not decide the service's memory: rounds of abuse keep it far below the
// unit's 256 MB, and once they end it settles below half of that. It need not come back to where
// it started: each worker's allocator arena may keep a freed body or two for the next request.
TEST_F(Front, MemoryStaysBoundedWhateverClientsSend) {
    if (IsSkipped()) {
        return;
    }
    SimulatedBus bus("baud: 9600\ndevices:\n  - slave: 1\n    registers:\n      0: [42]\n");
    writeDefinitions("meter.yaml", deviceListYaml({{"M-1", "Vantrel", "Meter", "meter"}}));
    writeDataPointList("meter", minimalDataPointListYaml());
    start();
    const pid_t pid = service().pid();
    const long before = residentKb(pid);
    Json::Value models;
    models["name"] = "";
    Json::Value device;
    device["connectionParams"] = simulatedConnection(bus.port(), "M-1", 1);
    const std::string modelsBody = paddedCall("getSupportedModels", models);
    const std::string deviceBody = paddedCall("getCurrentData", device);
    const auto [parsed, held] = abuseRound(pid, modelsBody, deviceBody);
    const long afterFirst = residentKb(pid);
    for (int round = 0; round < 2; ++round) {
        const auto peaks = abuseRound(pid, modelsBody, deviceBody);
        EXPECT_LT(peaks.first, kMemoryScale * 256 * 1024);
        EXPECT_LT(peaks.second, kMemoryScale * 256 * 1024);
    }
    std::cout << "resident memory: before " << before << " kB, peak with parsed bodies " << parsed
              << " kB, with held bodies " << held << " kB, after one round " << afterFirst
              << " kB, after three " << residentKb(pid) << " kB\n";
    EXPECT_LT(parsed, kMemoryScale * 256 * 1024);
    EXPECT_LT(held, kMemoryScale * 256 * 1024);
    EXPECT_TRUE(eventually([&] { return residentKb(pid) < kMemoryScale * 128 * 1024; }, 10s))
        << residentKb(pid) << " kB";
    EXPECT_TRUE(modelsAnswered());
}

// Requests waiting for a line that a slow request holds, whose clients reset their
// connections: none of them reaches the line.
TEST_F(Front, RequestsWhoseClientsResetNeverReachTheLine) {
    if (IsSkipped()) {
        return;
    }
    constexpr int kBlocks = 10;
    SimulatedBus bus(
        "baud: 9600\ndevices:\n  - slave: 1\n    registers:\n      0: [42]\n"
        "    delayMs: 300\n");
    writeDefinitions("slow.yaml", deviceListYaml({{"SLOW-1", "Vantrel", "Slow", "slow"}}));
    std::string list = "DataPoints:\n";
    for (int i = 0; i < kBlocks; ++i) {
        list +=
            "  - start: 0\n    end: 1\n    fields:\n      - type: uint16\n        gain: 1\n"
            "        mapping:\n          names: [value]\n";
    }
    writeDataPointList("slow", list);
    start();
    auto call = [&](int block) {
        Json::Value params;
        params["connectionParams"] = simulatedConnection(bus.port(), "SLOW-1", 1);
        params["block"] = block;
        Json::Value request;
        request["jsonrpc"] = "2.0";
        request["method"] = "getCurrentData";
        request["params"] = params;
        request["id"] = 1;
        return Json::FastWriter().write(request);
    };
    auto slow = std::async(std::launch::async, [&] {
        HttpRequest request;
        request.body = call(-1);
        return httpRequest(request);
    });
    ASSERT_TRUE(eventually([&] { return !bus.served().empty(); }));
    std::vector<RawSocket> gone(5);
    for (RawSocket& socket : gone) {
        socket.send(keepAlivePost(call(0)));
    }
    // Each request is in the service before its connection is reset.
    std::this_thread::sleep_for(300ms);
    for (RawSocket& socket : gone) {
        socket.resetConnection();
    }
    EXPECT_EQ(slow.get().status, 200);
    HttpRequest last;
    last.body = call(0);
    EXPECT_EQ(httpRequest(last).status, 200);
    EXPECT_EQ(bus.served().size(), static_cast<std::size_t>(kBlocks + 1));
}

}  // namespace
}  // namespace vantrel::test
