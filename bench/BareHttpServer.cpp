/*
 * Answers HTTP requests through libmicrohttpd, which calls the access handler several times per
 * request: first with the headers, then for body data, then with a size of zero. An Exchange made
 * at the first call carries the state between them until the completion callback frees it. In
 * pooled mode the zero-size call comes twice, once to suspend the connection and once more, after
 * a worker resumes it, to answer.
 */
#include "BareHttpServer.h"

#include "service/HttpConnector.h"
#include "service/WorkerPool.h"

#include <microhttpd.h>

namespace vantrel {
namespace {

struct Exchange {
    MHD_Connection* connection;
    bool handedOver = false;
};

}  // namespace

struct BareHttpServer::Dispatch {
    static MHD_Result access(void* cls, MHD_Connection* connection, const char*, const char*,
                             const char*, const char*, std::size_t* size, void** state) {
        auto& server = *static_cast<BareHttpServer*>(cls);
        if (*state == nullptr) {
            *state = new Exchange{connection};
            return MHD_YES;
        }
        if (*size != 0) {
            *size = 0;  // the body is read and dropped
            return MHD_YES;
        }
        auto& exchange = *static_cast<Exchange*>(*state);
        // Without the flag, the call after the resume would suspend the connection again and no
        // answer would be queued.
        if (server.mode_ == Mode::Pooled && !exchange.handedOver) {
            exchange.handedOver = true;
            // Suspended before the submit, since a worker may run the resume at once.
            MHD_suspend_connection(connection);
            server.pool_->submit([&exchange] { MHD_resume_connection(exchange.connection); });
            return MHD_YES;
        }
        return answer(server, connection);
    }

    static MHD_Result answer(const BareHttpServer& server, MHD_Connection* connection) {
        MHD_Response* response = MHD_create_response_from_buffer(
            server.body_.size(), const_cast<char*>(server.body_.data()), MHD_RESPMEM_MUST_COPY);
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
        const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
        // Gives up only this reference; a queued response keeps its own.
        MHD_destroy_response(response);
        return queued;
    }

    static void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        delete static_cast<Exchange*>(*state);
        *state = nullptr;
    }
};

BareHttpServer::BareHttpServer(int port, Mode mode, std::size_t threads, std::string body)
    : mode_(mode), body_(std::move(body)) {
    // The pool exists before the daemon starts, because requests can arrive from then on.
    if (mode_ == Mode::Pooled) {
        pool_ = std::make_unique<WorkerPool>(threads);
    }
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_DUAL_STACK,
        static_cast<uint16_t>(port), nullptr, nullptr, &Dispatch::access, this,
        MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_THREAD_POOL_SIZE,
        HttpConnector::networkThreads(), MHD_OPTION_NOTIFY_COMPLETED, &Dispatch::completed, nullptr,
        MHD_OPTION_END);
}

BareHttpServer::~BareHttpServer() {
    // libmicrohttpd wants suspended connections resumed before the daemon stops, so the pool comes
    // first.
    if (pool_) {
        pool_->drain();
    }
    if (daemon_ != nullptr) {
        MHD_stop_daemon(daemon_);
    }
}

}  // namespace vantrel
