// vantrel-ctl: the service's procedures from a terminal, as tables, or as JSON for scripts.

#include "Commands.h"
#include "CtlOutput.h"
#include "common/Version.h"

#include <cstdio>

namespace {

using namespace vantrel::ctl;

constexpr long kCallTimeoutMs = 10L * 60 * 1000;  // a read of many silent blocks takes long

// Builds what the commands share and returns the chosen command's exit status. Failures are not
// handled here: they pass through as exceptions to main, which reports them.
int run(const CtlCommandLine& line) {
    RpcClient client(line.url, kCallTimeoutMs);
    const FindCache finds(FindCache::defaultPath());
    const CtlContext context{line, client, finds};
    switch (line.command) {
        case CtlCommandLine::Command::kModels:
            return runModels(context);
        case CtlCommandLine::Command::kDiscover:
            return runDiscover(context);
        case CtlCommandLine::Command::kRead:
            return runRead(context);
        case CtlCommandLine::Command::kLimit:
            return runLimit(context);
        case CtlCommandLine::Command::kStatus:
            return runStatus(context);
        case CtlCommandLine::Command::kNone:
            break;
    }
    // Reached with kNone, where there is no command to run. Nothing is printed on this path.
    return kExitUsage;
}

// The service's own words: the JSON-RPC library puts its standard text for the code before
// them (for -32602 twice, once on each side).
std::string serviceMessage(const std::string& message) {
    const std::string marker = "recognised: ";
    // Searches from the end because the marker can occur twice: "a recognised: b recognised: c"
    // gives "c". A message without it is returned whole.
    const auto last = message.rfind(marker);
    return last == std::string::npos ? message : message.substr(last + marker.size());
}

// Prints one message suited to the kind of failure and returns the exit status. Only an
// unreachable service has a status of its own; the two kinds where an answer came share
// kExitFailed, so a script cannot tell them apart by status.
int report(const RpcFailure& failure, const std::string& url) {
    switch (failure.kind()) {
        case RpcFailure::Kind::kUnreachable:
            printProblem("cannot reach the service at " + url + ": " + failure.what());
            return kExitUnreachable;
        case RpcFailure::Kind::kErrorAnswer:
            printProblem("the service answered with error " + std::to_string(failure.code()) +
                         ": " + serviceMessage(failure.what()));
            return kExitFailed;
        case RpcFailure::Kind::kBadAnswer:
            break;
    }
    printProblem("the answer from " + url + " is not a JSON-RPC answer: " + failure.what());
    return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    const CtlCommandLine line =
        parseCtlCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    // Help, version and usage errors are settled before run() creates a client, so they need no
    // service.
    if (line.action == CtlCommandLine::Action::kHelp) {
        printText(ctlUsage(line.command));
        return 0;
    }
    if (line.action == CtlCommandLine::Action::kVersion) {
        printText(vantrel::versionLine("vantrel-ctl") + "\n");
        return 0;
    }
    if (line.action == CtlCommandLine::Action::kUsageError) {
        printProblem(line.error + " (see vantrel-ctl --help)");
        return kExitUsage;
    }
    try {
        return run(line);
    } catch (const RpcFailure& failure) {
        // RpcFailure derives from std::runtime_error, so this handler has to stand before the one
        // for std::exception. Behind it, an unreachable service would end with kExitFailed and a
        // message without the URL.
        return report(failure, line.url);
    } catch (const CtlError& error) {
        printProblem(error.what());
        // The thrower chose the status: kExitUsage from resolveConnection() for a find number it
        // cannot resolve, kExitFailed from runLimit().
        return error.status();
    } catch (const std::exception& e) {
        printProblem(e.what());
        return kExitFailed;
    }
}
