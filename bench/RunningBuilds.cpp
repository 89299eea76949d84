/*
 * Starts the builds one after another, each in a new network namespace, and connects to a build
 * only after its start line was seen.
 */
#include "RunningBuilds.h"

#include <stdexcept>
#include <utility>

namespace vantrel::bench {

RunningBuilds::RunningBuilds(const std::vector<ServiceBuild>& builds, const std::string& workDir) {
    for (const ServiceBuild& build : builds) {
        Running running;
        running.network = std::make_unique<NetworkNamespace>();
        running.network->enter([&] { running.start = startTimed(build, workDir); });
        if (running.start.seconds < 0) {
            throw std::runtime_error(build.label +
                                     " did not start: " + running.start.service->stderrText());
        }
        // The connection is given a raw pointer; moving the unique_ptr into running_ leaves the
        // namespace at the same address.
        running.rpc = std::make_unique<RpcConnection>(running.network.get());
        running_.push_back(std::move(running));
    }
}

}  // namespace vantrel::bench
