#include "service/HttpConnector.h"

#include "service/OriginPolicy.h"

#include <microhttpd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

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
    unsigned status = 0;  // 0 until the answer is known
    const char* contentType = nullptr;
    bool allowHeader = false;
    bool handedOver = false;  // given to a worker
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
        if (request != nullptr && request->handedOver) {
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
        if (!originAllowed(header(connection, "Origin"), header(connection, "Host"))) {
            request->answer(MHD_HTTP_FORBIDDEN, kText, "Cross-origin request refused");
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

    static MHD_Result complete(HttpConnector& owner, Request& request) {
        if (request.status != 0) {
            return queue(request);
        }
        MHD_suspend_connection(request.connection);
        request.handedOver = true;
        owner.handedOver();
        if (!owner.pool_->submit([&owner, &request] { owner.run(request); })) {
            request.answer(MHD_HTTP_SERVICE_UNAVAILABLE, kText, "Server stopping");
            MHD_resume_connection(request.connection);
        }
        return MHD_YES;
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
    pool_ = std::make_unique<WorkerPool>(threads_);
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    if (ipv6Available()) {
        flags |= MHD_USE_DUAL_STACK;
    }
    daemon_ = startDaemon(flags);
    if (daemon_ == nullptr) {
        pool_.reset();
        return false;
    }
    return true;
}

MHD_Daemon* HttpConnector::startDaemon(unsigned flags) {
    return MHD_start_daemon(flags, static_cast<uint16_t>(port_), nullptr, nullptr,
                            &HttpDispatch::access, this, MHD_OPTION_CONNECTION_TIMEOUT,
                            limits_.idleTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT,
                            connectionLimit(), MHD_OPTION_NOTIFY_COMPLETED,
                            &HttpDispatch::completed, this, MHD_OPTION_END);
}

// The pool drains first: every request given to it runs and resumes its connection, which
// libmicrohttpd requires of all suspended connections before it stops. The listening socket
// may only be closed after the daemon stops; shut down at once, it refuses new connections
// meanwhile instead of queueing them unanswered.
bool HttpConnector::StopListening() {
    if (daemon_ == nullptr) {
        return true;
    }
    const MHD_socket listener = MHD_quiesce_daemon(daemon_);
    if (listener != MHD_INVALID_SOCKET) {
        shutdown(listener, SHUT_RDWR);
    }
    pool_->drain();
    awaitHandedBack();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    if (listener != MHD_INVALID_SOCKET) {
        close(listener);
    }
    pool_.reset();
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
    if (daemon_ == nullptr) {
        return 0;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info == nullptr ? 0 : info->port;
}

// On a worker thread. No error may leave: the connection must be resumed whatever happens.
void HttpConnector::run(Request& request) {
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
    MHD_resume_connection(request.connection);
}

}  // namespace vantrel
