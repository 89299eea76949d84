#include "service/HttpConnector.h"

#include "common/Console.h"
#include "link/ConnectionParams.h"
#include "link/RequestLink.h"
#include "service/JsonCost.h"
#include "service/Listener.h"
#include "service/ProtocolGuard.h"
#include "service/RequestTriage.h"

#include <json/value.h>
#include <jsonrpccpp/common/errors.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <future>

namespace vantrel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// How long a stop waits for answers to go out once every handler has returned, and then for
// the connections to close.
constexpr auto kStopGrace = 5s;
constexpr auto kCloseGrace = 2s;
// How often the deadlines of connections are checked; they hold to within this.
constexpr auto kSweepInterval = 250ms;
// No real request holds this many JSON values (a call holds a dozen); parsing a body costs
// some hundred bytes per value, so the count bounds what a parse may take.
constexpr std::size_t kMaxJsonValues = 10000;
// What a parsed call waiting for a worker holds per JSON value, counted in the budget.
constexpr std::size_t kBytesPerValue = 128;
// A call smaller than this is not counted (see HttpSession::reserveBody on small bodies).
constexpr std::size_t kSmallCall = std::size_t{16} * 1024;

}  // namespace

struct HttpConnector::NetworkThread {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    // Checks the deadlines of the thread's connections a few times a second. Made with the
    // context, it also makes the context open its descriptors (epoll, eventfd, timerfd) now
    // rather than at its first connection, so that the connection limit counts them.
    asio::steady_timer sweep{context};
    // Touched by this thread alone.
    std::unordered_set<std::shared_ptr<HttpSession>> sessions;
    std::thread thread;
};

// One request on its way to a worker and back.
struct HttpConnector::Exchange {
    std::shared_ptr<HttpSession> session;
    std::string body;
    Json::Value call;  // the body's one call as the triage read it, or null
    BudgetShare share;
    std::shared_ptr<std::atomic<bool>> gone;
    std::string line;  // the serial line the call names, empty when none
};

HttpConnector::HttpConnector(int port, int threads, HttpLimits limits)
    : port_(port),
      threads_(static_cast<std::size_t>(std::max(threads, 1))),
      limits_(limits),
      budget_(limits.bodyBudgetBytes) {}

HttpConnector::~HttpConnector() {
    StopListening();
}

unsigned HttpConnector::networkThreads() {
    return std::max(2u, std::thread::hardware_concurrency());
}

bool HttpConnector::StartListening() {
    if (listening_) {
        return true;
    }
    stopping_.store(false);
    for (unsigned i = 0; i < networkThreads(); ++i) {
        network_.push_back(std::make_unique<NetworkThread>());
    }
    listener_ = std::make_unique<Listener>(network_.front()->context, port_);
    if (!listener_->listening()) {
        startFailure_ = listener_->failure();
        listener_.reset();
        network_.clear();
        return false;
    }
    triage_ = dynamic_cast<const RequestTriage*>(GetHandler());
    pool_ = std::make_unique<WorkerPool>(threads_);
    startThreads();
    listening_ = true;
    return true;
}

// The limit is taken once every thread of the connector runs, so that it counts what they
// hold.
void HttpConnector::startThreads() {
    for (auto& network : network_) {
        sweep(*network);
        network->thread = std::thread([&context = network->context] {
            console::neverWait();
            context.run();
        });
    }
    const std::size_t limit = connectionLimit(limits_.reservedDescriptors);
    asio::post(network_.front()->context, [this, limit] {
        listener_->start(
            limit,
            [this]() -> asio::io_context& {
                return network_[nextThread_++ % network_.size()]->context;
            },
            // Called for the socket just accepted on the context picked last.
            [this](asio::ip::tcp::socket socket) {
                adopt((nextThread_.load() - 1) % network_.size(), std::move(socket));
            });
    });
}

void HttpConnector::sweep(NetworkThread& thread) {
    thread.sweep.expires_after(kSweepInterval);
    thread.sweep.async_wait([this, &thread](const boost::system::error_code& error) {
        if (error) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::shared_ptr<HttpSession>> sessions(thread.sessions.begin(),
                                                           thread.sessions.end());
        for (const auto& session : sessions) {
            session->expireIfDue(now);
        }
        sweep(thread);
    });
}

void HttpConnector::adopt(std::size_t home, asio::ip::tcp::socket socket) {
    NetworkThread& thread = *network_[home];
    asio::post(thread.context, [this, &thread, home, socket = std::move(socket)]() mutable {
        SessionOwner& owner = *this;
        auto session = std::make_shared<HttpSession>(std::move(socket), owner, home);
        thread.sessions.insert(session);
        session->start();
    });
}

void HttpConnector::ended(HttpSession& session) {
    network_[session.home()]->sessions.erase(session.shared_from_this());
    listener_->released();
}

int HttpConnector::port() const {
    return listening_ ? listener_->port() : 0;
}

void HttpConnector::serve(const std::shared_ptr<HttpSession>& session, std::string body,
                          BudgetShare share, std::shared_ptr<std::atomic<bool>> gone) {
    if (stopping()) {
        session->deliver(HttpAnswer::text(503, "Server stopping"));
        return;
    }
    const JsonCost cost = measureJson(body);
    if (cost.values > kMaxJsonValues) {
        session->deliver(
            HttpAnswer::json(protocolErrorAnswer(jsonrpc::Errors::ERROR_RPC_INVALID_REQUEST)));
        return;
    }
    Json::Value call;
    if (triage_ != nullptr && triage_->answerableAtOnce(body, call)) {
        share.release();
        session->deliver(answer(body));
        return;
    }
    const std::size_t parsedBytes = cost.values * kBytesPerValue;
    if (!share.grow(parsedBytes > kSmallCall ? parsedBytes : 0) ||
        !handOver(session, std::move(body), std::move(call), std::move(share), std::move(gone))) {
        session->deliver(HttpAnswer::text(503, "Server busy"));
    }
}

bool HttpConnector::handOver(const std::shared_ptr<HttpSession>& session, std::string body,
                             Json::Value call, BudgetShare share,
                             std::shared_ptr<std::atomic<bool>> gone) {
    if (inFlight_.load(std::memory_order_relaxed) >= threads_ + limits_.maxQueuedCalls) {
        return false;
    }
    auto exchange = std::make_shared<Exchange>();
    exchange->session = session;
    exchange->body = std::move(body);
    exchange->call = std::move(call);
    exchange->share = std::move(share);
    exchange->gone = std::move(gone);
    exchange->line = lineOf(exchange->call);
    inFlight_.fetch_add(1, std::memory_order_relaxed);
    LineQueue::Job job = [this, exchange](bool holdsLine) { run(*exchange, holdsLine); };
    if (!exchange->line.empty() && !lines_.enter(exchange->line, job)) {
        return true;  // waits for its line
    }
    if (!pool_->submit([job] { job(true); })) {
        exchange->session.reset();
        if (!exchange->line.empty()) {
            lines_.leave(exchange->line);
        }
        handedBack();
        return false;
    }
    return true;
}

// The line a device call names, as its port or TCP endpoint is written; empty for a call that
// names none (or names it so that the call fails before it reaches a line). Not resolved to the
// line lock's key, which would cost the network thread a path walk per request: two spellings of
// one line are then two queues here, and the line's lock still takes their requests one at a time.
std::string HttpConnector::lineOf(const Json::Value& call) {
    if (!call.isObject() || !call["params"].isObject() ||
        !call["params"]["connectionParams"].isString()) {
        return std::string();
    }
    try {
        return lineName(parseConnectionParams(call["params"]["connectionParams"].asString()));
    } catch (...) {
        return std::string();
    }
}

// The next request waiting for the line, if any, now holds it and goes to a worker; during a
// stop, when the pool takes no more jobs, it is answered here (503).
void HttpConnector::passLine(const std::string& line) {
    LineQueue::Job next = lines_.leave(line);
    if (next && !pool_->submit([next] { next(true); })) {
        next(true);
    }
}

// On a worker, or on the stopping thread for a request that never reached one. The session
// goes with the answer to its own thread: the worker keeps no reference to it.
void HttpConnector::run(Exchange& exchange, bool holdsLine) {
    HttpAnswer reply;
    if (exchange.gone->load()) {
        // The client has gone: nothing runs for it.
    } else if (stopping()) {
        reply = HttpAnswer::text(503, "Server stopping");
    } else if (exchange.call.isNull()) {
        reply = answer(exchange.body);
    } else {
        reply = answerCall(exchange.call);
    }
    exchange.body = std::string();
    exchange.call = Json::Value();
    exchange.share.release();
    if (holdsLine && !exchange.line.empty()) {
        passLine(exchange.line);
    }
    auto session = std::move(exchange.session);
    const auto home = session->executor();
    asio::post(home, [this, session = std::move(session), reply = std::move(reply)]() mutable {
        if (reply.status != 0) {
            session->deliver(reply);
        }
        session.reset();
        handedBack();
    });
}

// Runs the handler on a body; no error leaves.
HttpAnswer HttpConnector::answer(const std::string& body) {
    HttpAnswer reply;
    try {
        if (!OnRequest(body, &reply)) {
            return HttpAnswer::text(500, "No client connection handler found");
        }
    } catch (...) {
        return HttpAnswer::text(500, "Internal Server Error");
    }
    return reply.status != 0 ? std::move(reply) : HttpAnswer::text(500, "Internal Server Error");
}

// A call the triage has read is answered from what it read, without reading the body again.
HttpAnswer HttpConnector::answerCall(const Json::Value& call) {
    try {
        std::string response;
        triage_->answerCall(call, response);
        return HttpAnswer::json(std::move(response));
    } catch (...) {
        return HttpAnswer::text(500, "Internal Server Error");
    }
}

bool HttpConnector::SendResponse(const std::string& response, void* addInfo) {
    if (addInfo == nullptr) {
        return false;
    }
    *static_cast<HttpAnswer*>(addInfo) = HttpAnswer::json(response);
    return true;
}

// The lock is taken only when the count reaches zero, which a busy service rarely does; taking
// it then keeps a stop that is about to wait from missing the notification.
void HttpConnector::handedBack() {
    if (inFlight_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(inFlightMutex_);
        inFlightDone_.notify_all();
    }
}

void HttpConnector::awaitHandedBack() {
    std::unique_lock<std::mutex> lock(inFlightMutex_);
    inFlightDone_.wait_for(lock, kStopGrace, [this] { return inFlight_.load() == 0; });
}

// Accepting stops first, so new connections are refused at once; requests still waiting for a
// worker are answered 503 at once; the running ones finish and their answers go out; then every
// connection closes.
bool HttpConnector::StopListening() {
    if (!listening_) {
        return true;
    }
    stopping_.store(true);
    std::promise<void> closed;
    asio::post(network_.front()->context, [this, &closed] {
        listener_->stop();
        closed.set_value();
    });
    closed.get_future().wait();
    for (auto& job : lines_.takeWaiting()) {
        job(false);
    }
    for (auto& job : pool_->takeQueued()) {
        job();
    }
    awaitHandedBack();
    closeConnections();
    stopThreads();
    listening_ = false;
    return true;
}

void HttpConnector::closeConnections() {
    for (auto& network : network_) {
        asio::post(network->context, [&network = *network] {
            const auto sessions = network.sessions;
            for (const auto& session : sessions) {
                session->close();
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + kCloseGrace;
    while (listener_->open() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
}

// The workers end before the io_contexts go, since a worker posts its answer to one; so does
// the listener, whose socket and timer belong to the first of them.
void HttpConnector::stopThreads() {
    for (auto& network : network_) {
        network->work.reset();
        network->context.stop();
        network->thread.join();
    }
    pool_->drain();
    pool_.reset();
    listener_.reset();
    network_.clear();
}

}  // namespace vantrel
