#pragma once

#include <chrono>
#include <cstddef>

namespace vantrel {

// The limits that protect the service from its clients. None of them is reached by a
// controller that uses the service as meant; each one bounds what a faulty or hostile client
// can take.
struct HttpLimits {
    std::size_t maxBodyBytes = std::size_t{1024} * 1024;
    // A connection on which nothing arrives for this long is closed, also in the middle of a
    // request; a request whose handler runs is never cut off by it.
    unsigned idleTimeoutSeconds = 30;
    // A request's head, from its first byte, must be whole within this long, and its body
    // within the second limit after the head.
    std::chrono::seconds headDeadline{10};
    std::chrono::seconds bodyDeadline{30};
    // The bytes of request bodies that all connections together may hold at once, read or
    // waiting for a worker; a request beyond it gets 503.
    std::size_t bodyBudgetBytes = std::size_t{96} * 1024 * 1024;
    // Calls waiting for a free worker beyond the running ones; a call beyond gets 503.
    std::size_t maxQueuedCalls = 1000;
    // Descriptors kept free for serial lines and the files a request opens, on top of what
    // the service holds when it starts listening.
    std::size_t reservedDescriptors = 128;
};

}  // namespace vantrel
