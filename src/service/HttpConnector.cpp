#include "service/HttpConnector.h"

#include "service/OriginPolicy.h"
#include "service/RequestTriage.h"

#include <json/value.h>

#include <microhttpd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vantrel {
namespace {

constexpr const char* kAllowedMethods = "POST, OPTIONS";
constexpr const char* kJson = "application/json";
constexpr const char* kText = "text/plain";
// Descriptors kept free for serial ports and catalogue files when sizing the connection limit.
constexpr rlim_t kReservedDescriptors = 64;
constexpr rlim_t kMaxConnections = 65536;
constexpr std::size_t kInitialBodyCapacity = std::size_t{64} * 1024;
// How long a stop waits for answers to go out once every handler has returned.
constexpr auto kStopGrace = std::chrono::seconds(5);

const char* header(MHD_Connection* connection, const char* name) {
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// The Content-Length the client announced; 0 when absent (libmicrohttpd refuses a malformed
// one before the request reaches the connector).
unsigned long long declaredLength(MHD_Connection* connection) {
    const char* value = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return value == nullptr ? 0 : std::strtoull(value, nullptr, 10);
}

bool hasBody(MHD_Connection* connection) {
    return declaredLength(connection) > 0 ||
           header(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
}

// As many connections as the descriptor limit leaves room for: epoll has no descriptor
// ceiling of its own, and idle connections are closed by the timeout.
unsigned connectionLimit() {
    rlimit limit{};
    rlim_t available = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        available = std::min(limit.rlim_cur, kMaxConnections + kReservedDescriptors);
    }
    const rlim_t usable =
        available > 2 * kReservedDescriptors ? available - kReservedDescriptors : available / 2;
    return static_cast<unsigned>(usable);
}

// A kernel built without IPv6 cannot open the dual-stack socket; the service then listens on
// IPv4 alone rather than not at all.
bool ipv6Available() {
    if (MHD_is_feature_supported(MHD_FEATURE_IPv6) != MHD_YES) {
        return false;
    }
    const int probe = socket(AF_INET6, SOCK_STREAM, 0);
    if (probe < 0) {
        return errno != EAFNOSUPPORT;
    }
    close(probe);
    return true;
}

}  // namespace

// One HTTP request, from its headers until libmicrohttpd reports it complete. While its handler
// runs, the connection is suspended and only the worker touches it; resuming the connection is
// the worker's last access.
struct HttpConnector::Request {
    explicit Request(MHD_Connection* c) : connection(c) {}

    void answer(unsigned code, const char* type, std::string text, bool allow = false) {
        status = code;
        contentType = type;
        body = std::move(text);
        allowHeader = allow;
    }

    MHD_Connection* connection;
    std::string body;     // the request body, then the answer body
    Json::Value call;     // the body's one call as the triage read it, for a worker to answer
    unsigned status = 0;  // 0 until the answer is known
    const char* contentType = nullptr;
    bool allowHeader = false;
    bool counted = false;   // given to a worker: the stop waits for its answer
    bool deferred = false;  // the final call has been put off once (see complete())
};

struct HttpDispatch {
    using Request = HttpConnector::Request;

    static MHD_Result access(void* cls, MHD_Connection* connection, const char*, const char* method,
                             const char*, const char* data, std::size_t* size, void** state) {
        auto& owner = *static_cast<HttpConnector*>(cls);
        if (*state == nullptr) {
            return begin(owner, connection, method, state);
        }
        auto& request = *static_cast<Request*>(*state);
        if (*size != 0) {
            return receive(owner, request, data, size);
        }
        return complete(owner, request);
    }

    static void completed(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        auto* request = static_cast<Request*>(*state);
        if (request != nullptr && request->counted) {
            static_cast<HttpConnector*>(cls)->handedBack();
        }
        delete request;
        *state = nullptr;
    }

    // The headers are in: refuse at once what will not be served, so that a refused body is
    // never read.
    static MHD_Result begin(HttpConnector& owner, MHD_Connection* connection, const char* method,
                            void** state) {
        auto* request = new Request(connection);
        *state = request;
        const OriginVerdict verdict =
            judgeOrigin(header(connection, "Origin"), header(connection, "Host"));
        if (verdict == OriginVerdict::ForeignOrigin) {
            request->answer(MHD_HTTP_FORBIDDEN, kText, "Cross-origin request refused");
        } else if (verdict == OriginVerdict::ForeignHost) {
            request->answer(MHD_HTTP_FORBIDDEN, kText,
                            "Browser request for a host name that is not this machine's refused");
        } else if (std::strcmp(method, MHD_HTTP_METHOD_OPTIONS) == 0) {
            request->answer(MHD_HTTP_OK, nullptr, "", true);
        } else if (std::strcmp(method, MHD_HTTP_METHOD_POST) != 0) {
            request->answer(MHD_HTTP_METHOD_NOT_ALLOWED, kText, "Not allowed HTTP Method", true);
        } else if (const auto length = declaredLength(connection);
                   length > owner.limits_.maxBodyBytes) {
            request->answer(MHD_HTTP_CONTENT_TOO_LARGE, kText, "Request body too large");
        } else {
            // Memory follows the bytes that arrive, not what a client announces.
            request->body.reserve(std::min<unsigned long long>(length, kInitialBodyCapacity));
            return MHD_YES;
        }
        // Answering before the body is read discards it and closes the connection; a refused
        // request without a body keeps its connection and is answered when it is complete.
        return hasBody(connection) ? queue(*request) : MHD_YES;
    }

    static MHD_Result receive(HttpConnector& owner, Request& request, const char* data,
                              std::size_t* size) {
        if (request.body.size() + *size > owner.limits_.maxBodyBytes) {
            // Only a chunked body gets here. libmicrohttpd cannot answer while it hands over
            // body data, so the connection is closed instead of reading on.
            return MHD_NO;
        }
        request.body.append(data, *size);
        *size = 0;
        return MHD_YES;
    }

    // The whole request is in. What needs no serial line is answered here and now.
    //
    // A request for a worker is put off once before its connection is suspended: libmicrohttpd
    // keeps a suspended connection's stale wish to read, and on resuming reads before it
    // answers, so a client that had half-closed after a complete request would lose the
    // connection instead of getting its answer. Once put off, the connection waits without
    // wishing to read, and is called again on the next turn of the loop.
    static MHD_Result complete(HttpConnector& owner, Request& request) {
        if (request.status != 0) {
            return queue(request);
        }
        // Not counted for the stop: it is answered within this call, and written out before
        // the network thread looks at the stop again.
        if (owner.triage_ != nullptr &&
            owner.triage_->answerableAtOnce(request.body, request.call)) {
            owner.answer(request);
            return queue(request);
        }
        if (!request.deferred) {
            request.deferred = true;
            return MHD_YES;
        }
        MHD_suspend_connection(request.connection);
        request.counted = true;
        owner.handedOver();
        if (!owner.pool_->submit([&owner, &request] { owner.run(request); })) {
            request.answer(MHD_HTTP_SERVICE_UNAVAILABLE, kText, "Server stopping");
            MHD_resume_connection(request.connection);
        }
        return MHD_YES;
    }

    // Each connection's watch token lives in its socket context from its start to its close.
    static void connectionEvent(void* cls, MHD_Connection* connection, void** socketContext,
                                MHD_ConnectionNotificationCode code) {
        HalfCloseWatch& watch = *static_cast<HttpConnector*>(cls)->halfCloses_;
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            *socketContext = new std::uint64_t(info == nullptr ? 0 : watch.watch(info->connect_fd));
            return;
        }
        auto* token = static_cast<std::uint64_t*>(*socketContext);
        if (token != nullptr) {
            watch.forget(*token);
            delete token;
            *socketContext = nullptr;
        }
    }

    static MHD_Result queue(Request& request) {
        MHD_Response* response = MHD_create_response_from_buffer(
            request.body.size(), request.body.data(), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) {
            return MHD_NO;
        }
        if (request.contentType != nullptr) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, request.contentType);
        }
        if (request.allowHeader) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, kAllowedMethods);
        }
        const MHD_Result queued = MHD_queue_response(request.connection, request.status, response);
        MHD_destroy_response(response);
        return queued;
    }
};

HttpConnector::HttpConnector(int port, int threads, HttpLimits limits)
    : port_(port), threads_(static_cast<std::size_t>(std::max(threads, 1))), limits_(limits) {}

HttpConnector::~HttpConnector() {
    StopListening();
}

bool HttpConnector::StartListening() {
    if (daemon_ != nullptr) {
        return true;
    }
    acceptor_ = std::make_unique<Acceptor>(port_, ipv6Available());
    if (!acceptor_->listening()) {
        startFailure_ = acceptor_->failure();
        acceptor_.reset();
        return false;
    }
    triage_ = dynamic_cast<const RequestTriage*>(GetHandler());
    pool_ = std::make_unique<WorkerPool>(threads_);
    halfCloses_ = std::make_unique<HalfCloseWatch>();
    daemon_ = startDaemon();
    if (daemon_ == nullptr) {
        startFailure_ = "the HTTP daemon did not start";
        acceptor_.reset();
        pool_.reset();
        halfCloses_.reset();
        return false;
    }
    acceptor_->start(daemon_);
    return true;
}

// The acceptor hands the daemon its connections (see Acceptor.h).
MHD_Daemon* HttpConnector::startDaemon() {
    const unsigned flags =
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET;
    return MHD_start_daemon(
        flags, 0, nullptr, nullptr, &HttpDispatch::access, this, MHD_OPTION_CONNECTION_TIMEOUT,
        limits_.idleTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT, connectionLimit(),
        MHD_OPTION_THREAD_POOL_SIZE, networkThreads(), MHD_OPTION_NOTIFY_COMPLETED,
        &HttpDispatch::completed, this, MHD_OPTION_NOTIFY_CONNECTION,
        &HttpDispatch::connectionEvent, this, MHD_OPTION_END);
}

unsigned HttpConnector::networkThreads() {
    return std::max(2u, 2 * std::thread::hardware_concurrency());
}

// Accepting stops first: the acceptor's socket is shut down and closed, so new connections are
// refused at once instead of queueing unanswered. The pool drains next: every request given
// to it runs and resumes its connection, which libmicrohttpd requires of all suspended
// connections before it stops.
bool HttpConnector::StopListening() {
    if (daemon_ == nullptr) {
        return true;
    }
    acceptor_->stop();
    pool_->drain();
    awaitHandedBack();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    acceptor_.reset();
    pool_.reset();
    halfCloses_.reset();
    return true;
}

void HttpConnector::handedOver() {
    inFlight_.fetch_add(1, std::memory_order_relaxed);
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

bool HttpConnector::SendResponse(const std::string& response, void* addInfo) {
    if (addInfo == nullptr) {
        return false;
    }
    static_cast<Request*>(addInfo)->answer(MHD_HTTP_OK, kJson, response);
    return true;
}

int HttpConnector::port() const {
    return daemon_ == nullptr ? 0 : acceptor_->port();
}

// On a worker thread. No error may leave: the connection must be resumed whatever happens.
void HttpConnector::run(Request& request) {
    if (request.call.isNull()) {
        answer(request);
    } else {
        answerCall(request);
    }
    MHD_resume_connection(request.connection);
}

// A call the triage has read is answered from what it read, without reading the body again.
void HttpConnector::answerCall(Request& request) {
    try {
        std::string response;
        triage_->answerCall(request.call, response);
        request.answer(MHD_HTTP_OK, kJson, std::move(response));
    } catch (...) {
        request.answer(MHD_HTTP_INTERNAL_SERVER_ERROR, kText, "Internal Server Error");
    }
    request.call = Json::Value();
}

// Runs the handler on the request's body and leaves its answer in the request.
void HttpConnector::answer(Request& request) {
    const std::string body = std::move(request.body);
    request.body.clear();
    try {
        if (!OnRequest(body, &request)) {
            request.answer(MHD_HTTP_INTERNAL_SERVER_ERROR, kText,
                           "No client connection handler found");
        }
    } catch (...) {
        request.answer(MHD_HTTP_INTERNAL_SERVER_ERROR, kText, "Internal Server Error");
    }
    if (request.status == 0) {
        request.answer(MHD_HTTP_INTERNAL_SERVER_ERROR, kText, "Internal Server Error");
    }
}

}  // namespace vantrel
