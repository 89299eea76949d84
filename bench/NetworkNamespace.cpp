/*
 * Makes a second network namespace by moving the calling thread into a new one, keeping a
 * descriptor of it and moving the thread home again. enter() joins it by that descriptor for the
 * length of a callback. Other threads stay where they are.
 */
#include "NetworkNamespace.h"

#include "support/Isolation.h"

#include <fcntl.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vantrel::bench {
namespace {

FileDescriptor currentNamespace() {
    FileDescriptor fd(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        throw std::runtime_error(std::string("open /proc/thread-self/ns/net: ") +
                                 std::strerror(errno));
    }
    return fd;
}

void join(const FileDescriptor& ns) {
    if (::setns(ns.get(), CLONE_NEWNET) != 0) {
        throw std::runtime_error(std::string("setns: ") + std::strerror(errno));
    }
}

}  // namespace

NetworkNamespace::NetworkNamespace() : home_(currentNamespace()) {
    if (::unshare(CLONE_NEWNET) != 0) {
        throw std::runtime_error(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
    }
    try {
        test::bringLoopbackUp();
        // Must be taken while the thread is still inside, since it opens whichever namespace the
        // thread is in.
        own_ = currentNamespace();
    } catch (...) {
        join(home_);
        throw;
    }
    join(home_);
}

void NetworkNamespace::enter(const std::function<void()>& inside) const {
    join(own_);
    try {
        inside();
    } catch (...) {
        join(home_);
        throw;
    }
    join(home_);
}

}  // namespace vantrel::bench
