#include "catalogue/CatalogueCheck.h"
#include "catalogue/CatalogueLoadError.h"
#include "catalogue/DeviceService.h"
#include "common/Console.h"
#include "common/ConsoleText.h"
#include "service/HttpConnector.h"
#include "service/Interfaces.h"

#include <jsonrpccpp/common/exception.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr int kPort = 8383;
constexpr int kWorkerThreads = 50;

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

// A catalogue that does not load ends the start-up before any port is opened.
std::unique_ptr<vantrel::DeviceService> loadCatalogue() {
    try {
        return std::make_unique<vantrel::DeviceService>();
    } catch (const vantrel::CatalogueLoadError& e) {
        vantrel::console::err("Error loading the catalogue: " + describe(e));
    } catch (const std::exception& e) {
        vantrel::console::err(std::string("Error loading the catalogue: ") + e.what());
    } catch (...) {
        vantrel::console::err("Error loading the catalogue: unknown error");
    }
    return nullptr;
}

void serve(vantrel::DeviceService& service) {
    try {
        vantrel::HttpConnector connector(kPort, kWorkerThreads);
        vantrel::Interfaces server(connector, service);
        if (server.StartListening()) {
            vantrel::console::out(vantrel::text::kServerStarted);
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
        vantrel::console::out(vantrel::text::kServerStartError);
    } catch (const jsonrpc::JsonRpcException& e) {
        vantrel::console::err(e.what());
    }
}

}  // namespace

int main() {
    auto service = loadCatalogue();
    if (!service) {
        return 1;
    }
    vantrel::catalogue::warnAboutCatalogue(*service);
    serve(*service);
    return 0;
}
