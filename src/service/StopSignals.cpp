#include "service/StopSignals.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

namespace vantrel {
namespace {

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Async-signal-safe: nothing but _exit.
void endAtOnce(int signal) {
    _exit(128 + signal);
}

}  // namespace

StopSignals::StopSignals() {
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Every other thread keeps both blocked, so the second signal is delivered to this one.
int StopSignals::awaitFirst() {
    const sigset_t set = stopSet();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    struct sigaction action {};
    action.sa_handler = endAtOnce;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return signal;
}

}  // namespace vantrel
