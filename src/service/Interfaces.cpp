/*
 * Binds the JSON-RPC procedures of the service to their handlers and gives each a route: at once
 * on the network thread, or through a worker. Requests reach guard_, which the constructor puts in
 * front of the library's protocol handler and tells the route of each bound procedure. The method
 * handlers read their parameters and fill the result inside runGuarded, passing device work to
 * DeviceService and scans to scans_. Scans come in two forms that share scans_: the discover
 * procedures run one within the call, while startDiscovery returns an id that getDiscoveryStatus
 * and cancelDiscovery take. The constructor has to finish before the connector starts listening.
 */
#include "service/Interfaces.h"

#include "common/Console.h"
#include "common/ConsoleText.h"
#include "common/Version.h"
#include "discovery/ScanPlan.h"
#include "link/ConnectionParams.h"
#include "link/LinkStatistics.h"
#include "service/DeviceService.h"
#include "service/RequestBoundary.h"
#include "service/StatusReport.h"

namespace vantrel {
namespace {

// Declares a procedure with one named string parameter; the nullptr ends the library's variadic
// list of name and type pairs. Further parameters, such as block or details, are not declared here
// but read in the handler.
jsonrpc::Procedure method(const char* name, const char* parameter) {
    return jsonrpc::Procedure(name, jsonrpc::PARAMS_BY_NAME, jsonrpc::JSON_STRING, parameter,
                              jsonrpc::JSON_STRING, nullptr);
}

// What getDiscoveryStatus answers; a failed scan carries the error its procedure would have
// answered, with the finds before it as "data".
Json::Value statusAnswer(const discovery::ScanReport& report) {
    const discovery::ScanStatus& status = report.status;
    Json::Value answer(Json::objectValue);
    answer["state"] = discovery::stateName(status.state);
    answer["probesDone"] = Json::UInt64(status.probesDone);
    answer["probesTotal"] = Json::UInt64(status.probesTotal);
    answer["elapsedSeconds"] = status.elapsedSeconds;
    answer["finds"] = status.finds;
    if (status.error) {
        // With no finds a null value is passed instead of the empty container. A discoverDevices
        // scan that fails after two finds reports both as partial data; one that fails before its
        // first find passes null.
        const Json::Value partial = status.finds.empty() ? Json::Value() : status.finds;
        answer["error"] = errorObject(report.operation, partial, status.error);
    }
    return answer;
}

}  // namespace

// Each procedure says where it runs. Only procedures that never touch a serial line and return
// at once may be answered on the network thread; everything that may wait for a bus goes to
// the workers, so that a network thread is never held by a device.
Interfaces::Interfaces(jsonrpc::AbstractServerConnector& connector, DeviceService& service)
    : jsonrpc::AbstractServer<Interfaces>(connector, jsonrpc::JSONRPC_SERVER_V2),
      guard_(connector.GetHandler()) {
    // The base class constructor has already set the protocol handler on the connector, and guard_
    // took it from GetHandler() before this line replaces it. In the other order guard_ would be
    // given itself. The connector keeps a plain pointer, so it must stop using it before this
    // object goes.
    connector.SetHandler(&guard_);
    bindMethod(method("getSupportedModels", "name"), &Interfaces::getSupportedModels,
               Route::AtOnce);
    bindMethod(method("discoverDevices", "identifier"), &Interfaces::discoverDevices,
               Route::Worker);
    bindMethod(method("discoverAllDevices", "identifier"), &Interfaces::discoverAllDevices,
               Route::Worker);
    bindMethod(method("getCurrentData", "connectionParams"), &Interfaces::getCurrentData,
               Route::Worker);
    const jsonrpc::Procedure notification("notifyServer", jsonrpc::PARAMS_BY_NAME, nullptr);
    // A notification has no answer, so guard_ gets no callable for it, unlike the methods bound
    // through bindMethod.
    if (bindAndAddNotification(notification, &Interfaces::notifyServer)) {
        guard_.declare(notification, Route::AtOnce);
    }
    bindMethod(method("setExportLimit", "connectionParams"), &Interfaces::setExportLimit,
               Route::Worker);
    // Starting plans the whole scan and starts its thread, and cancelling waits for the probes
    // in flight on their lines; only reading a status is quick.
    bindMethod(method("startDiscovery", "identifier"), &Interfaces::startDiscovery, Route::Worker);
    bindMethod(method("getDiscoveryStatus", "scanId"), &Interfaces::getDiscoveryStatus,
               Route::AtOnce);
    bindMethod(method("cancelDiscovery", "scanId"), &Interfaces::cancelDiscovery, Route::Worker);
    // Read from the loaded catalogue alone, like getSupportedModels.
    bindMethod(method("getDataPointList", "identifier"), &Interfaces::getDataPointList,
               Route::AtOnce);
    // Counters and scan states only: no line, and no lock that an exchange or a planning holds.
    bindMethod(
        jsonrpc::Procedure("getStatus", jsonrpc::PARAMS_BY_NAME, jsonrpc::JSON_OBJECT, nullptr),
        &Interfaces::getStatus, Route::AtOnce);
    // The bindings above keep just this object and a member pointer, so service_ may be set after
    // them, but it must be set before the first request runs.
    service_ = &service;
}

// Registers the procedure with the library first and tells guard_ about it when that succeeds, so
// guard_ knows no method the library refused. The callable captures this and must not be called
// once the object is destroyed.
void Interfaces::bindMethod(const jsonrpc::Procedure& procedure, methodPointer_t member,
                            Route route) {
    if (bindAndAddMethod(procedure, member)) {
        guard_.declare(procedure, route,
                       [this, member](const Json::Value& params, Json::Value& result) {
                           (this->*member)(params, result);
                       });
    }
}

void Interfaces::getSupportedModels(const Json::Value&, Json::Value& result) {
    runGuarded("getSupportedModels", result, [&] {
        for (const auto& [identifier, description] : service_->getSupportedModels()) {
            result[identifier] = description;
        }
    });
}

void Interfaces::discoverDevices(const Json::Value& params, Json::Value& result) {
    runGuarded("discoverDevices", result, [&] {
        const std::string identifier = params["identifier"].asString();
        // The plan is built inside the guarded callable, so an exception from planning reaches
        // runGuarded just as one from the scan does.
        scans_.runHere(
            discovery::planDevices(service_->catalogue(), identifier, &service_->chains()), result);
    });
}

void Interfaces::discoverAllDevices(const Json::Value&, Json::Value& result) {
    runGuarded("discoverAllDevices", result, [&] {
        scans_.runHere(discovery::planAllDevices(service_->catalogue(), &service_->chains()),
                       result);
    });
}

void Interfaces::getCurrentData(const Json::Value& params, Json::Value& result) {
    runGuarded("getCurrentData", result, [&] {
        // The connection parameters arrive as one string that is parsed here. All parameters are
        // read before the service is called, so one that throws stops the request before any
        // device is addressed.
        const ConnectionParams device =
            parseConnectionParams(params["connectionParams"].asString());
        const int block = readIntParam(params, "block");
        const bool details = readBoolParam(params, "details");
        service_->getCurrentData(result, device, block, details);
    });
}

void Interfaces::notifyServer(const Json::Value&) {
    console::out(text::kNotification);
}

void Interfaces::setExportLimit(const Json::Value& params, Json::Value& result) {
    runGuarded("setExportLimit", result, [&] {
        const ConnectionParams device =
            parseConnectionParams(params["connectionParams"].asString());
        // The request is filled completely before setExportLimit is called on the service, so a
        // reader that throws leaves the device's limit untouched by this call.
        ExportLimitRequest request;
        request.nominalPower = readIntParam(params, "nominalPower");
        request.value = readIntParam(params, "value");
        request.revertSeconds = readOptionalIntParam(params, "revertSeconds");
        request.details = readBoolParam(params, "details");
        service_->setExportLimit(result, device, request);
    });
}

// "allModels": true scans as discoverAllDevices, which ignores the identifier.
void Interfaces::startDiscovery(const Json::Value& params, Json::Value& result) {
    runGuarded("startDiscovery", result, [&] {
        const std::string identifier = params["identifier"].asString();
        const bool allModels = readBoolParam(params, "allModels");
        const catalogue::Catalogue& models = service_->catalogue();
        SunSpecChainCache* chains = &service_->chains();
        // The planning callable captures this call's locals by reference, so it must run before
        // start() returns. The name passed along is that of the matching blocking procedure,
        // because statusAnswer builds a failed scan's error from the report's operation.
        result["scanId"] = scans_.start(
            [&] {
                return allModels ? discovery::planAllDevices(models, chains)
                                 : discovery::planDevices(models, identifier, chains);
            },
            allModels ? "discoverAllDevices" : "discoverDevices");
    });
}

// The answer is built before it is assigned, so if the lookup of the scan throws, result is not
// overwritten here.
void Interfaces::getDiscoveryStatus(const Json::Value& params, Json::Value& result) {
    runGuarded("getDiscoveryStatus", result,
               [&] { result = statusAnswer(scans_.status(params["scanId"].asString())); });
}

// Answers in the same form as getDiscoveryStatus, from the report that cancel() returns, so a
// client can read both with the same code.
void Interfaces::cancelDiscovery(const Json::Value& params, Json::Value& result) {
    runGuarded("cancelDiscovery", result,
               [&] { result = statusAnswer(scans_.cancel(params["scanId"].asString())); });
}

void Interfaces::getDataPointList(const Json::Value& params, Json::Value& result) {
    runGuarded("getDataPointList", result,
               [&] { service_->getDataPointList(params["identifier"].asString(), result); });
}

void Interfaces::getStatus(const Json::Value&, Json::Value& result) {
    runGuarded("getStatus", result, [&] {
        StatusInputs inputs;
        inputs.version = version();
        // Taken from the steady clock, so setting the system time does not change it: a start at
        // 100 s read at 160 s gives 60 s. startedAt_ must come from the same clock.
        inputs.uptime = std::chrono::steady_clock::now() - startedAt_;
        // Link counters and running scans are read one after the other, so the report is not a
        // picture of a single instant.
        inputs.links = LinkStatistics::process().snapshot();
        inputs.scans = scans_.running();
        result = statusReport(inputs);
    });
}

}  // namespace vantrel
