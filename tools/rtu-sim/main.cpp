// vantrel-rtu-sim: simulated Modbus RTU devices on a pseudo-terminal (see README.md).

#include "BusServer.h"
#include "PtyLine.h"
#include "RegisterMap.h"
#include "RequestLog.h"
#include "TcpListener.h"
#include "TcpServer.h"
#include "common/FileDescriptor.h"
#include "common/Version.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace {

struct Options {
    std::string map;
    std::string link;
    std::string log;
    std::string tcp;
    bool exitWithParent = false;
};

const char* kUsage =
    "usage: vantrel-rtu-sim --map FILE [--link PATH | --tcp HOST:PORT] [--log FILE] "
    "[--exit-with-parent]\n"
    "       vantrel-rtu-sim --help | --version\n";

const char* kHelp =
    "Simulated Modbus devices on a pseudo-terminal (one process is one serial line), or behind\n"
    "a Modbus TCP listening address.\n"
    "\n"
    "  --map FILE          the register map (YAML) of the line's devices; required\n"
    "  --link PATH         make PATH a symbolic link to the line's serial port\n"
    "  --tcp HOST:PORT     serve the devices over Modbus TCP there instead of a pty\n"
    "  --log FILE          the request log (default: standard output after the first line)\n"
    "  --exit-with-parent  also stop once the process that started it has ended\n"
    "  --help              this text\n"
    "  --version           the version\n"
    "\n"
    "The first line on standard output is the serial port's path. SIGTERM or SIGINT stop the\n"
    "simulator (status 0); SIGUSR1 drops the line. A bad command line or map exits 2.\n"
    "See vantrel-rtu-sim(1).\n";

// --help and --version, wherever they stand; nothing when neither is given.
std::optional<int> answerInfoOption(int argc, char** argv) {
    // Looks through the whole command line before parseArgs sees it, so "--help" works without a
    // map and beside options that would otherwise be rejected. It also matches where a value is
    // expected: "--map --help" prints the help.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs("\n", stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts(vantrel::versionLine("vantrel-rtu-sim").c_str());
            return 0;
        }
    }
    return std::nullopt;
}

// Fills `options` from the command line and returns false when the usage text should be shown. An
// option given twice keeps its last value.
bool parseArgs(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--exit-with-parent") {
            options.exitWithParent = true;
            continue;
        }
        // All options from here on take a value, so one in last place is an error: with "--map" as
        // the only argument, i is 1 and argc is 2.
        if (i + 1 >= argc) {
            return false;
        }
        if (arg == "--map") {
            options.map = argv[++i];
        } else if (arg == "--link") {
            options.link = argv[++i];
        } else if (arg == "--tcp") {
            options.tcp = argv[++i];
        } else if (arg == "--log") {
            options.log = argv[++i];
        } else {
            return false;
        }
    }
    // The map is required, and --tcp excludes --link because a TCP endpoint has no serial port to
    // link to.
    return !options.map.empty() && (options.tcp.empty() || options.link.empty());
}

// Writes straight to descriptor 1, past the stdio buffer, so a program waiting on a pipe gets the
// line at once. A short write counts as failure.
bool writeFirstLine(const std::string& text) {
    const std::string first = text + "\n";
    return ::write(1, first.data(), first.size()) == static_cast<ssize_t>(first.size());
}

// The devices of the map as one Modbus TCP endpoint; the first line is the address as bound.
int serveTcp(const Options& options, vantrel::sim::RegisterMap map, int signals) {
    vantrel::sim::RequestLog log(options.log);
    // Reads the map's tcp settings before the map is moved into the server below.
    vantrel::sim::TcpListener listener(options.tcp, !map.tcp.refuse);
    // Written only once the port is bound, so whoever reads the line can connect straight away;
    // unless the map refuses connections, early ones queue in the backlog until run() accepts
    // them.
    if (!writeFirstLine(listener.boundAddress())) {
        return 1;
    }
    vantrel::sim::TcpServer server(std::move(map), listener, log, signals);
    if (options.exitWithParent) {
        // The server compares this parent id with getppid() each time its poll returns, at least
        // about once a second when idle, and stops with status 0 when they differ.
        server.stopWithParent(static_cast<int>(::getppid()));
    }
    return server.run();
}

// Signals arrive through a descriptor, so the serving loop sees them in its poll and the
// line is always taken down by the loop itself.
vantrel::FileDescriptor signalDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    // The signals must be blocked for signalfd to deliver them; otherwise their default action
    // would end the process before the loop could read them.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // With SIGPIPE ignored, writing to a pipe whose reader has gone fails with an error instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    return vantrel::FileDescriptor(signalfd(-1, &set, SFD_CLOEXEC));
}

}  // namespace

int main(int argc, char** argv) {
    // Tests whether a status is present, not its value, so the 0 from --help still ends the
    // program here.
    if (const auto status = answerInfoOption(argc, argv)) {
        return *status;
    }
    Options options;
    if (!parseArgs(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        // Set up before the map is loaded, so a signal that arrives during startup stays pending
        // until the serving loop reads it.
        const vantrel::FileDescriptor signals = signalDescriptor();
        vantrel::sim::RegisterMap map = vantrel::sim::loadRegisterMap(options.map);
        if (!options.tcp.empty()) {
            return serveTcp(options, std::move(map), signals.get());
        }
        vantrel::sim::RequestLog log(options.log);
        // Takes the baud rate from the map while main still owns it; the map moves into the server
        // below. The line and the log are declared before the server that uses them, so they
        // outlive it.
        vantrel::sim::PtyLine line(options.link, map.baud);
        if (!writeFirstLine(line.slavePath())) {
            return 1;
        }
        vantrel::sim::BusServer server(std::move(map), line, log, signals.get());
        if (options.exitWithParent) {
            server.stopWithParent(static_cast<int>(::getppid()));
        }
        return server.run();
    } catch (const std::exception& e) {
        // Exceptions from loading the map, opening the log or setting up the line or listener end
        // here with status 2, while run() returns its own status.
        std::fprintf(stderr, "vantrel-rtu-sim: %s\n", e.what());
        return 2;
    }
}
