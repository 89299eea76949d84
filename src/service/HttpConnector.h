#pragma once

#include "service/Acceptor.h"
#include "service/HalfCloseWatch.h"
#include "service/WorkerPool.h"

#include <jsonrpccpp/server/abstractserverconnector.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

struct MHD_Connection;
struct MHD_Daemon;

namespace vantrel {

// The limits that protect the service from its clients.
struct HttpLimits {
    std::size_t maxBodyBytes = std::size_t{1024} * 1024;
    // A connection on which nothing arrives for this long is closed, also in the middle of a
    // request; a request whose handler runs is never cut off by it.
    unsigned idleTimeoutSeconds = 30;
};

class RequestTriage;

// The JSON-RPC connector: plain HTTP on libmicrohttpd, IPv6 and IPv4 on every interface (IPv4
// only where the host has no IPv6). One thread accepts connections (see Acceptor.h) and hands
// them to a pool of network threads (two per core, at least two), each with its own epoll,
// which do all other network work. A request that its handler can answer
// without a serial line (see RequestTriage.h) is answered on the network thread that received
// it; every other request's handler runs on a pool of `threads` worker threads while its
// connection is suspended, so a long request blocks no other connection and up to `threads`
// requests run at once; further ones wait in arrival order.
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
class HttpConnector : public jsonrpc::AbstractServerConnector {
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
    // Stops accepting connections, lets every request already received run and its answer go
    // out (for a few seconds at most once the handlers are done), then closes all connections.
    bool StopListening() override;
    // Called by the protocol handler on the thread that runs the request's handler (its
    // network thread or a worker), with the request as `addInfo`.
    bool SendResponse(const std::string& response, void* addInfo) override;

    // The bound port while listening.
    int port() const;

    // The number of network threads on this machine: two per core, at least two.
    static unsigned networkThreads();

  private:
    struct Request;
    // The libmicrohttpd callbacks, which need the private parts.
    friend struct HttpDispatch;

    MHD_Daemon* startDaemon();
    void run(Request& request);
    void answer(Request& request);
    void answerCall(Request& request);
    void handedOver();
    void handedBack();
    void awaitHandedBack();

    int port_;
    std::string startFailure_;
    std::size_t threads_;
    HttpLimits limits_;
    std::unique_ptr<WorkerPool> pool_;
    std::unique_ptr<Acceptor> acceptor_;
    std::unique_ptr<HalfCloseWatch> halfCloses_;
    const RequestTriage* triage_ = nullptr;
    MHD_Daemon* daemon_ = nullptr;
    // Requests given to a worker whose answer has not gone out yet.
    std::mutex inFlightMutex_;
    std::condition_variable inFlightDone_;
    std::atomic<std::size_t> inFlight_{0};
};

}  // namespace vantrel
