// The connector on its own, in this process, with a handler that the test controls and short
// limits, so that time-outs and the worker pool can be watched quickly (and under TSan).
#include "service/HttpConnector.h"
#include "service/RequestTriage.h"
#include "support/Gate.h"
#include "support/HttpClient.h"
#include "support/RawSocket.h"

#include <gtest/gtest.h>
#include <jsonrpccpp/server/iclientconnectionhandler.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;
using test::RawSocket;

constexpr std::size_t kMaxBody = 1024;
constexpr int kThreads = 3;

// Answers "echo:<text>" and "quick:<text>" with the text, "sleep:<ms>" with "slept" after
// that long, "gate" once the test opens the gate, and throws for "throw". Only "quick:" bodies
// may be answered on the network thread.
class ScriptedHandler : public jsonrpc::IClientConnectionHandler, public RequestTriage {
  public:
    bool answerableAtOnce(const std::string& body, Json::Value&) const override {
        return body.rfind("quick:", 0) == 0;
    }
    void answerCall(const Json::Value&, std::string&) const override {}

    void HandleRequest(const std::string& request, std::string& answer) override {
        if (request.rfind("quick:", 0) == 0) {
            answer = request.substr(6);
        } else if (request.rfind("echo:", 0) == 0) {
            answer = request.substr(5);
        } else if (request.rfind("sleep:", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(request.substr(6))));
            answer = "slept";
        } else if (request.rfind("gone:", 0) == 0) {
            ++goneRun;
            answer = "ran";
        } else if (request == "gate") {
            gate.enterAndWait();
            answer = "passed";
        } else if (request == "second gate") {
            secondGate.enterAndWait();
            answer = "passed";
        } else {
            throw std::runtime_error("scripted failure");
        }
    }

    // The "gate" requests wait here.
    test::Gate gate;
    test::Gate secondGate;
    // How many "gone:" requests a worker ran.
    std::atomic<int> goneRun{0};
};

class Connector : public testing::Test {
  protected:
    void SetUp() override {
        connector_.SetHandler(&handler_);
        ASSERT_TRUE(connector_.StartListening());
        ASSERT_NE(connector_.port(), 0);
    }
    void TearDown() override {
        handler_.gate.open();
        connector_.StopListening();
    }

    HttpResponse post(const std::string& body) {
        HttpRequest request;
        request.body = body;
        request.port = connector_.port();
        return test::httpRequest(request);
    }
    std::future<HttpResponse> postAsync(const std::string& body) {
        return std::async(std::launch::async, [this, body] { return post(body); });
    }
    RawSocket connect() { return RawSocket("127.0.0.1", connector_.port()); }

    ScriptedHandler handler_;
    HttpConnector connector_{0, kThreads, HttpLimits{kMaxBody, 1}};
};

TEST_F(Connector, AnswersWithTheHandlersTextAsJson) {
    HttpResponse response = post("echo:{\"a\":1}");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers["content-type"], "application/json");
    EXPECT_EQ(response.body, "{\"a\":1}");
}

TEST_F(Connector, AnswersAHandlerErrorWith500AndKeepsServing) {
    EXPECT_EQ(post("throw").status, 500);
    EXPECT_EQ(post("echo:still here").body, "still here");
}

TEST_F(Connector, AcceptsABodyOfExactlyTheLimit) {
    const std::string text(kMaxBody - 5, 'x');
    const HttpResponse response = post("echo:" + text);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, text);
}

TEST_F(Connector, RefusesADeclaredBodyOverTheLimitBeforeReadingIt) {
    RawSocket socket = connect();
    ASSERT_TRUE(socket.connected());
    const std::string head =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kMaxBody + 1) +
        "\r\n\r\n";
    ASSERT_EQ(socket.send(head), head.size());
    // Not one byte of the body has been sent: the answer comes from the headers alone.
    const HttpResponse response = socket.readResponse(10s);
    EXPECT_EQ(response.status, 413);
    EXPECT_TRUE(socket.waitClosed(10s));
}

TEST_F(Connector, ClosesAChunkedUploadOnceItPassesTheLimit) {
    RawSocket socket = connect();
    ASSERT_TRUE(socket.connected());
    const std::string chunk(kMaxBody, 'x');
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    std::string request =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    request += std::string(size) + chunk + "\r\n" + size + chunk + "\r\n";
    socket.send(request);
    // The stream never ends, yet the connection does.
    EXPECT_TRUE(socket.waitClosed(10s));
    EXPECT_EQ(post("echo:ok").status, 200);
}

TEST_F(Connector, ClosesAnIdleConnectionButNeverARequestWhoseHandlerRuns) {
    auto slow = postAsync("sleep:3000");
    RawSocket idle = connect();
    RawSocket halfSent = connect();
    ASSERT_TRUE(idle.connected());
    ASSERT_TRUE(halfSent.connected());
    halfSent.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\necho");
    EXPECT_TRUE(idle.waitClosed(30s));
    EXPECT_TRUE(halfSent.waitClosed(30s));
    // Both were closed while the slow request, three idle limits long, still ran.
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
    const HttpResponse response = slow.get();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "slept");
}

TEST_F(Connector, KeepsAConnectionThatIsReusedWithinTheLimit) {
    RawSocket socket = connect();
    ASSERT_TRUE(socket.connected());
    for (int i = 0; i < 3; ++i) {
        socket.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 7\r\n\r\necho:ok");
        const HttpResponse response = socket.readResponse(10s);
        EXPECT_EQ(response.status, 200) << "request " << i;
        EXPECT_EQ(response.body, "ok");
    }
}

TEST_F(Connector, RunsAsManyHandlersAtOnceAsItHasWorkersAndQueuesTheRest) {
    std::vector<std::future<HttpResponse>> answers;
    answers.reserve(kThreads + 2);
    for (int i = 0; i < kThreads + 2; ++i) {
        answers.push_back(postAsync("gate"));
    }
    ASSERT_TRUE(handler_.gate.waitInside(kThreads));
    // Every worker is held: a further request waits its turn instead of being refused.
    auto queued = postAsync("echo:after");
    EXPECT_EQ(queued.wait_for(300ms), std::future_status::timeout);
    handler_.gate.open();
    for (auto& answer : answers) {
        EXPECT_EQ(answer.get().body, "passed");
    }
    EXPECT_EQ(queued.get().body, "after");
    EXPECT_EQ(handler_.gate.peak(), kThreads);
}

// What needs no worker does not wait for one: with every worker held, it is answered at once,
// also on a connection of its own among many.
TEST_F(Connector, AnswersWhatNeedsNoWorkerWhileEveryWorkerIsHeld) {
    std::vector<std::future<HttpResponse>> held;
    for (int i = 0; i < kThreads + 1; ++i) {
        held.push_back(postAsync("gate"));
    }
    ASSERT_TRUE(handler_.gate.waitInside(kThreads));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(post("quick:" + std::to_string(i)).body, std::to_string(i));
    }
    RawSocket kept = connect();
    ASSERT_TRUE(kept.connected());
    kept.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8\r\n\r\nquick:ok");
    EXPECT_EQ(kept.readResponse(10s).body, "ok");
    EXPECT_EQ(handler_.gate.inside(), kThreads);
    for (auto& answer : held) {
        EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    }
    handler_.gate.open();
    for (auto& answer : held) {
        EXPECT_EQ(answer.get().body, "passed");
    }
}

TEST_F(Connector, StopAnswersTheRequestsAlreadyRunningThenCloses) {
    std::vector<std::future<HttpResponse>> answers;
    answers.reserve(kThreads + 2);
    for (int i = 0; i < kThreads; ++i) {
        answers.push_back(postAsync("gate"));
    }
    ASSERT_TRUE(handler_.gate.waitInside(kThreads));
    const int port = connector_.port();
    auto stopped = std::async(std::launch::async, [this] { return connector_.StopListening(); });
    // New connections are refused while the running requests go on.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (test::portOpen("127.0.0.1", port, 1s) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(test::portOpen("127.0.0.1", port, 1s));
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
    handler_.gate.open();
    EXPECT_TRUE(stopped.get());
    for (auto& answer : answers) {
        EXPECT_EQ(answer.get().body, "passed");
    }
    EXPECT_FALSE(test::portOpen("127.0.0.1", port, 2s));
}

// A client that gives up in the middle of a request and shuts down its sending side can never
// complete it: the connection goes at once, not after the idle limit (30 s here).
TEST(ConnectorHalfClose, ClosesAnIncompleteRequestAtOnceAndAnswersACompleteOne) {
    ScriptedHandler handler;
    HttpConnector connector(0, 1, HttpLimits{kMaxBody, 30});
    connector.SetHandler(&handler);
    ASSERT_TRUE(connector.StartListening());
    const std::string incomplete[] = {
        "POST / HT",
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le",
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\necho",
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\necho:",
    };
    for (const auto& part : incomplete) {
        RawSocket socket("127.0.0.1", connector.port());
        ASSERT_TRUE(socket.connected());
        ASSERT_EQ(socket.send(part), part.size());
        socket.shutdownSending();
        EXPECT_TRUE(socket.waitClosed(1s)) << part;
    }
    RawSocket complete("127.0.0.1", connector.port());
    ASSERT_TRUE(complete.connected());
    complete.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 7\r\n\r\necho:ok");
    complete.shutdownSending();
    const HttpResponse response = complete.readResponse(10s);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "ok");
    connector.StopListening();
}

// Beyond the calls the workers run and the ones allowed to wait, a call is answered 503 at
// once; a call whose client resets its connection while it waits never runs; a stop answers
// the calls still waiting 503 at once and lets the running ones finish.
TEST(ConnectorQueue, BoundsTheWaitingCallsDropsAbandonedOnesAndAnswersTheRestAtAStop) {
    ScriptedHandler handler;
    HttpLimits limits;
    limits.maxBodyBytes = kMaxBody;
    limits.maxQueuedCalls = 3;
    HttpConnector connector(0, 1, limits);
    connector.SetHandler(&handler);
    ASSERT_TRUE(connector.StartListening());
    auto postAsync = [&](const std::string& body) {
        return std::async(std::launch::async, [&connector, body] {
            HttpRequest request;
            request.body = body;
            request.port = connector.port();
            return test::httpRequest(request);
        });
    };
    auto held = postAsync("gate");
    ASSERT_TRUE(handler.gate.waitInside(1));
    // Two that reset while they wait, then one that waits on: the bound of 3 is reached.
    std::vector<RawSocket> gone;
    for (int i = 0; i < 2; ++i) {
        gone.emplace_back("127.0.0.1", connector.port());
        gone.back().send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 6\r\n\r\ngone:" +
                         std::to_string(i));
    }
    auto waiting = postAsync("echo:waits");
    // Time for the service to read the three (generous for a sanitizer build).
    EXPECT_EQ(waiting.wait_for(1s), std::future_status::timeout);
    EXPECT_EQ(postAsync("echo:over").get().status, 503);
    for (RawSocket& socket : gone) {
        socket.resetConnection();
    }
    // And for it to see the resets.
    std::this_thread::sleep_for(1s);
    // The two abandoned calls leave the queue without running once a worker is free; the
    // waiting one is answered after them.
    handler.gate.open();
    EXPECT_EQ(held.get().body, "passed");
    EXPECT_EQ(waiting.get().body, "waits");
    EXPECT_EQ(handler.goneRun.load(), 0);
    // A stop with one call running and one waiting: the waiting one gets 503 at once.
    auto running = postAsync("second gate");
    ASSERT_TRUE(handler.secondGate.waitInside(1));
    auto queued = postAsync("echo:late");
    EXPECT_EQ(queued.wait_for(300ms), std::future_status::timeout);
    auto stopped = std::async(std::launch::async, [&] { return connector.StopListening(); });
    EXPECT_EQ(queued.get().status, 503);
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
    handler.secondGate.open();
    EXPECT_EQ(running.get().body, "passed");
    EXPECT_TRUE(stopped.get());
}

TEST(ConnectorStart, FailsWhenThePortIsTaken) {
    HttpConnector first(0, 1);
    ASSERT_TRUE(first.StartListening());
    HttpConnector second(first.port(), 1);
    EXPECT_FALSE(second.StartListening());
    EXPECT_TRUE(second.StopListening());
}

}  // namespace
}  // namespace vantrel
