#pragma once

#include "NetworkNamespace.h"
#include "RpcConnection.h"
#include "ServiceBuilds.h"
#include "TimedStart.h"

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::bench {

// Every build of a comparison started at once on the same working folder, each in a network
// namespace of its own with a kept-alive connection to it, so that a benchmark can send the
// requests of a figure to the builds in turn, close together in time: a change of the
// machine's load then weighs on both alike. Ended (killed) with the object.
class RunningBuilds {
  public:
    // Throws std::runtime_error when a build does not start.
    RunningBuilds(const std::vector<ServiceBuild>& builds, const std::string& workDir);

    std::size_t size() const { return running_.size(); }
    RpcConnection& rpc(std::size_t build) { return *running_.at(build).rpc; }
    pid_t pid(std::size_t build) const { return running_.at(build).start.service->pid(); }

  private:
    struct Running {
        std::unique_ptr<NetworkNamespace> network;
        TimedStart start;
        std::unique_ptr<RpcConnection> rpc;
    };
    std::vector<Running> running_;
};

}  // namespace vantrel::bench
