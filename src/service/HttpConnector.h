#pragma once

#include "service/BodyBudget.h"
#include "service/HttpLimits.h"
#include "service/HttpSession.h"
#include "service/LineQueue.h"
#include "service/WorkerPool.h"

#include <json/value.h>
#include <jsonrpccpp/server/abstractserverconnector.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace vantrel {

class Listener;
class RequestTriage;

// The JSON-RPC connector: plain HTTP on Boost.Beast, IPv6 and IPv4 on every interface (IPv4
// only where the host has no IPv6). One network thread accepts (see Listener.h) and hands
// each connection to one of the network threads (one per core, at least two), each running
// its own io_context; a connection (see HttpSession.h) stays on its thread for its whole life.
// A request that its handler can answer without a serial line (see RequestTriage.h) is
// answered on that thread at once; every other request goes to a pool of `threads` workers,
// whose answers are posted back to the connection's thread, so a long request blocks no other
// connection and up to `threads` requests run at once; further ones wait in arrival order, up
// to a bound.
//
// POST on any path is answered 200 with the protocol handler's answer as application/json
// (an empty body for a notification). OPTIONS gets 200 and "Allow: POST, OPTIONS"; every other
// method 405 with the same header. A body over the limit gets 413 without being read; a
// request whose Origin names another host, or that a browser sent under a host name that is
// not this machine's, gets 403 (see OriginPolicy.h); no CORS header is ever sent. A client
// that half-closes its connection in the middle of a request loses it at once.
//
// Set the handler with SetHandler() before StartListening(). Call StopListening() (or destroy
// the connector) before that handler is destroyed: it waits for the running requests.
class HttpConnector : public jsonrpc::AbstractServerConnector, private SessionOwner {
  public:
    // Port 0 takes a free port (see port()).
    HttpConnector(int port, int threads, HttpLimits limits = {});
    ~HttpConnector() override;
    HttpConnector(const HttpConnector&) = delete;
    HttpConnector& operator=(const HttpConnector&) = delete;
    HttpConnector(HttpConnector&&) = delete;
    HttpConnector& operator=(HttpConnector&&) = delete;

    // False when the port cannot be bound (taken, for example); startFailure() says why.
    bool StartListening() override;
    // Why the last StartListening() failed ("Address already in use").
    const std::string& startFailure() const { return startFailure_; }
    // Stops accepting connections and answers every request that has not reached a worker
    // with 503; lets the running ones finish and their answers go out (for a few seconds at
    // most once the handlers are done), then closes all connections.
    bool StopListening() override;
    // Called by the protocol handler on the thread that runs the request's handler (its
    // network thread or a worker), with the request's answer as `addInfo`.
    bool SendResponse(const std::string& response, void* addInfo) override;

    // The bound port while listening.
    int port() const;

    // The number of network threads on this machine: one per core, at least two.
    static unsigned networkThreads();

  private:
    struct NetworkThread;
    struct Exchange;

    const HttpLimits& limits() const override { return limits_; }
    BodyBudget& budget() override { return budget_; }
    bool stopping() const override { return stopping_.load(std::memory_order_relaxed); }
    void serve(const std::shared_ptr<HttpSession>& session, std::string body, BudgetShare share,
               std::shared_ptr<std::atomic<bool>> gone) override;
    void ended(HttpSession& session) override;

    void startThreads();
    void sweep(NetworkThread& thread);
    void adopt(std::size_t home, boost::asio::ip::tcp::socket socket);
    bool handOver(const std::shared_ptr<HttpSession>& session, std::string body, Json::Value call,
                  BudgetShare share, std::shared_ptr<std::atomic<bool>> gone);
    void run(Exchange& exchange, bool holdsLine);
    static std::string lineOf(const Json::Value& call);
    void passLine(const std::string& line);
    HttpAnswer answer(const std::string& body);
    HttpAnswer answerCall(const Json::Value& call);
    void handedBack();
    void awaitHandedBack();
    void closeConnections();
    void stopThreads();

    int port_;
    std::string startFailure_;
    std::size_t threads_;
    HttpLimits limits_;
    BodyBudget budget_;
    std::vector<std::unique_ptr<NetworkThread>> network_;
    std::atomic<std::size_t> nextThread_{0};
    std::unique_ptr<Listener> listener_;
    std::unique_ptr<WorkerPool> pool_;
    LineQueue lines_;
    const RequestTriage* triage_ = nullptr;
    std::atomic<bool> stopping_{false};
    bool listening_ = false;
    // Requests given to a worker whose answer has not reached its connection yet.
    std::mutex inFlightMutex_;
    std::condition_variable inFlightDone_;
    std::atomic<std::size_t> inFlight_{0};
};

}  // namespace vantrel
