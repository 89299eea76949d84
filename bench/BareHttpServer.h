#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct MHD_Daemon;

namespace vantrel {

class WorkerPool;

// The baseline for the connector's throughput: libmicrohttpd started with the connector's
// flags, network threads and time-out, answering every request with one fixed body and nothing
// else. `Inline` answers on the network thread; `Pooled` hands each complete request to a pool of
// worker threads and back by suspending and resuming its connection, as the connector does.
class BareHttpServer {
  public:
    enum class Mode { Inline, Pooled };

    BareHttpServer(int port, Mode mode, std::size_t threads, std::string body);
    ~BareHttpServer();
    BareHttpServer(const BareHttpServer&) = delete;
    BareHttpServer& operator=(const BareHttpServer&) = delete;
    BareHttpServer(BareHttpServer&&) = delete;
    BareHttpServer& operator=(BareHttpServer&&) = delete;

    bool running() const { return daemon_ != nullptr; }

    struct Dispatch;

  private:
    Mode mode_;
    std::string body_;
    std::unique_ptr<WorkerPool> pool_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace vantrel
