#include "catalogue/CatalogueCheck.h"
#include "catalogue/CatalogueLoadError.h"
#include "common/Console.h"
#include "common/ConsoleText.h"
#include "common/Version.h"
#include "service/DeviceService.h"
#include "service/HttpConnector.h"
#include "service/Interfaces.h"
#include "service/ServiceCommandLine.h"
#include "service/StopSignals.h"

#include <jsonrpccpp/common/exception.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace {

constexpr int kPort = 8383;
constexpr int kWorkerThreads = 50;
// A build of the service for the tests shortens the time limits below, so that their
// end-to-end tests do not wait them out; the service itself is never built with them.
#ifdef VANTREL_TEST_LIMITS
constexpr unsigned kIdleTimeoutSeconds = 3;
constexpr auto kHeadDeadline = std::chrono::seconds(2);
constexpr auto kStopLimit = std::chrono::seconds(1);
#else
constexpr unsigned kIdleTimeoutSeconds = vantrel::HttpLimits{}.idleTimeoutSeconds;
constexpr auto kHeadDeadline = vantrel::HttpLimits{}.headDeadline;
// How long a stop waits for the requests that are running; `systemctl stop` waits longer
// before it kills.
constexpr auto kStopLimit = std::chrono::seconds(10);
#endif

// The load error with the place it names put first when its own text does not start with it
// (a missing datapoint list names only the list), so the line always says which file to fix.
std::string describe(const vantrel::CatalogueLoadError& e) {
    std::string message = e.what();
    if (e.file().empty() || message.rfind(e.file(), 0) == 0) {
        return message;
    }
    std::string place = e.file();
    if (e.line() >= 0) {
        place += ":" + std::to_string(e.line() + 1) + ":" + std::to_string(e.column() + 1);
    }
    return place + ": " + message;
}

// A catalogue that does not load ends the start-up before any port is opened. The check runs
// on the loading's own documents, as each definition loads, and tells of its findings once the
// whole catalogue has loaded.
std::unique_ptr<vantrel::DeviceService> loadCatalogue() {
    namespace catalogue = vantrel::catalogue;
    try {
        catalogue::LoadingCheck check;
        catalogue::Catalogue models(catalogue::Catalogue::defaultDefinitionDirectories(),
                                    catalogue::Catalogue::defaultDataPointPlaces(),
                                    check.observer());
        check.warn();
        return std::make_unique<vantrel::DeviceService>(std::move(models));
    } catch (const vantrel::CatalogueLoadError& e) {
        vantrel::console::err("Error loading the catalogue: " + describe(e));
    } catch (const std::exception& e) {
        vantrel::console::err(std::string("Error loading the catalogue: ") + e.what());
    } catch (...) {
        vantrel::console::err("Error loading the catalogue: unknown error");
    }
    return nullptr;
}

// Stops accepting requests and lets the running ones finish and send their answers; scans,
// in the background or run by a request, stop after their probes in flight, so that a long
// discovery does not hold the stop. Should all that take longer than kStopLimit, the process
// ends there, cutting those requests off.
void stopServing(vantrel::Interfaces& server) {
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread stopper([&server, &stopped] {
        server.scans().cancelAll();
        server.StopListening();
        stopped.set_value();
    });
    if (done.wait_for(kStopLimit) != std::future_status::ready) {
        vantrel::console::out(vantrel::text::kServerStopCutShort,
                              vantrel::console::Priority::Warning);
        vantrel::console::flush(std::chrono::seconds(1));
        std::_Exit(1);
    }
    stopper.join();
}

void serve(vantrel::DeviceService& service) {
    // Before the connector starts its threads, so that they all leave the signals to this one.
    vantrel::StopSignals signals;
    // Network threads and workers never wait for the console.
    const vantrel::console::ConsoleWriter writer;
    try {
        vantrel::HttpLimits limits;
        limits.idleTimeoutSeconds = kIdleTimeoutSeconds;
        limits.headDeadline = kHeadDeadline;
        vantrel::HttpConnector connector(kPort, kWorkerThreads, limits);
        vantrel::Interfaces server(connector, service);
        if (server.StartListening()) {
            vantrel::console::out(vantrel::text::kServerStarted);
            signals.awaitFirst();
            stopServing(server);
            vantrel::console::out(vantrel::text::kServerStopped);
            return;
        }
        vantrel::console::out(vantrel::text::kServerStartError, vantrel::console::Priority::Error);
        vantrel::console::err(vantrel::text::kStartFailurePort + std::to_string(kPort) + ": " +
                              connector.startFailure());
    } catch (const jsonrpc::JsonRpcException& e) {
        vantrel::console::err(e.what());
    }
}

// The folders are named, since an empty catalogue mostly means files in the wrong place.
void warnIfEmpty(const vantrel::DeviceService& service) {
    if (service.catalogue().definitionCount() > 0) {
        return;
    }
    std::string folders;
    for (const auto& folder : vantrel::catalogue::Catalogue::defaultDefinitionDirectories()) {
        folders += (folders.empty() ? "" : ", ") + folder;
    }
    vantrel::console::warn(vantrel::text::kEmptyCatalogue + folders);
}

int serveCatalogue() {
    auto service = loadCatalogue();
    if (!service) {
        return 1;
    }
    warnIfEmpty(*service);
    serve(*service);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto line =
        vantrel::parseServiceCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (line.action) {
        case vantrel::ServiceCommandLine::Action::kHelp:
            std::fputs(vantrel::serviceUsage().c_str(), stdout);
            return 0;
        case vantrel::ServiceCommandLine::Action::kVersion:
            std::puts(vantrel::versionLine("vantrel-modbusd").c_str());
            return 0;
        case vantrel::ServiceCommandLine::Action::kServe:
            break;
    }
    for (const auto& argument : line.ignored) {
        vantrel::console::warn(vantrel::text::kArgumentIgnored + argument);
    }
    return serveCatalogue();
}
