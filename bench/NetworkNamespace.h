#pragma once

#include "common/FileDescriptor.h"

#include <functional>

namespace vantrel::bench {

// A network namespace of its own beside the calling thread's, with `lo` up. A service started
// inside it has a port 8383 of its own, so that two builds serve side by side and a benchmark
// can send their requests in turn, the two under the same load of the machine.
class NetworkNamespace {
  public:
    // Made from the calling thread, which is back in its own namespace when this returns.
    // Throws std::runtime_error when the process may not make one (run it isolated).
    NetworkNamespace();

    // Runs `inside` on the calling thread in this namespace: a process forked there and a
    // socket made there stay in it. The thread is back in its own namespace afterwards, also
    // when `inside` throws.
    void enter(const std::function<void()>& inside) const;

  private:
    FileDescriptor home_;
    FileDescriptor own_;
};

}  // namespace vantrel::bench
