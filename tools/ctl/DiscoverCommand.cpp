/*
 * Runs a background scan on the service and follows it to its end. The scan is started, its status
 * polled until it is no longer running, the finds kept for later commands and then printed as a
 * table or as JSON. Ctrl-C only sets a flag, which the polling loop turns into a cancel request,
 * so a cancelled scan passes through the same saving and printing. The exit status comes from the
 * scan's last state.
 */
#include "Commands.h"
#include "CtlOutput.h"
#include "ScanProgress.h"
#include "TextTable.h"
#include "ValueText.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace vantrel::ctl {

namespace {

constexpr auto kPollEvery = std::chrono::milliseconds(250);

// The handler and the loop share only this flag; volatile sig_atomic_t is a type that a signal
// handler may write.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int /*signal*/) {
    interrupted = 1;
    // A second Ctrl-C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

// Ctrl-C cancels the scan instead of ending the program while this object lives.
class InterruptCatcher {
  public:
    InterruptCatcher() {
        // Cleared before the handler is installed, so that an interrupt arriving right afterwards
        // is not wiped out.
        interrupted = 0;
        previous_ = std::signal(SIGINT, onInterrupt);
    }
    ~InterruptCatcher() { std::signal(SIGINT, previous_); }
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;
    InterruptCatcher(InterruptCatcher&&) = delete;
    InterruptCatcher& operator=(InterruptCatcher&&) = delete;

  private:
    void (*previous_)(int) = SIG_DFL;
};

Json::Value scanParams(const CtlCommandLine& line) {
    Json::Value params;
    params["identifier"] = line.identifier;
    if (line.allModels) {
        params["allModels"] = true;
    }
    return params;
}

// Sleeps one poll interval, in short steps so that Ctrl-C is seen at once.
void pause() {
    const auto until = std::chrono::steady_clock::now() + kPollEvery;
    while (interrupted == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Json::Value waitForScan(const CtlContext& context, const std::string& scanId) {
    Json::Value id;
    id["scanId"] = scanId;
    ScanProgress progress(!context.line.json && ::isatty(STDERR_FILENO) == 1);
    Json::Value status;
    for (;;) {
        // The answer to either call is read as a status. After a cancel the loop still goes on
        // until the state leaves "running", so the last status is the one reported.
        status =
            context.client.call(interrupted != 0 ? "cancelDiscovery" : "getDiscoveryStatus", id);
        if (status["state"].asString() != "running") {
            break;
        }
        if (!context.line.json) {
            progress.show(status);
        }
        pause();
    }
    if (!context.line.json) {
        progress.finish(status);
    }
    return status;
}

void printFinds(const Json::Value& finds) {
    if (finds.empty()) {
        printText("No devices found.\n");
        return;
    }
    TextTable table({"#", "MANUFACTURER", "MODEL", "PORT", "SLAVE", "CONNECTION"});
    Json::ArrayIndex number = 0;
    for (const auto& find : finds) {
        // Counting starts at 1, the numbering that FindCache::connectionOf expects.
        table.add({std::to_string(++number), find["manufacturer"].asString(),
                   find["model"].asString(), find["interface"].asString(),
                   valueText(find["slaveId"]), find["connectionParams"].asString()});
    }
    printText(table.text());
}

int outcome(const Json::Value& status) {
    const std::string state = status["state"].asString();
    if (state == "cancelled") {
        printProblem("scan cancelled after " + progressSummary(status));
        return kExitInterrupted;
    }
    if (state != "done") {
        printProblem("the scan failed: " + status["error"]["message"].asString());
        return kExitFailed;
    }
    return 0;
}

}  // namespace

int runDiscover(const CtlContext& context) {
    // Installed before the scan starts, so a Ctrl-C during the first call is remembered and the
    // first poll already asks for the cancel.
    const InterruptCatcher catcher;
    const Json::Value started = context.client.call("startDiscovery", scanParams(context.line));
    const Json::Value status = waitForScan(context, started["scanId"].asString());
    // An answer without a list of finds becomes an empty array, which still replaces the finds of
    // an earlier scan.
    const Json::Value finds =
        status["finds"].isArray() ? status["finds"] : Json::Value(Json::arrayValue);
    // Failing to keep the finds costs only their numbers in later commands, so it is reported and
    // the results are still printed.
    try {
        context.finds.save(finds);
    } catch (const std::exception& e) {
        printProblem(std::string("the finds are not kept: ") + e.what());
    }
    if (context.line.json) {
        printJson(status);
    } else {
        printFinds(finds);
    }
    return outcome(status);
}

}  // namespace vantrel::ctl
