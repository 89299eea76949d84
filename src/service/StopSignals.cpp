#include "service/StopSignals.h"

#include <pthread.h>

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

// The handler is reset to the default action as it is entered, so the signal raised again
// ends the process as soon as the handler returns, reported as ended by that signal.
void endAtOnce(int signal) {
    raise(signal);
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
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return signal;
}

}  // namespace vantrel
