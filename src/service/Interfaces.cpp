#include "service/Interfaces.h"

#include "catalogue/DeviceService.h"
#include "common/Console.h"
#include "common/ConsoleText.h"
#include "link/ConnectionParams.h"
#include "service/RequestBoundary.h"

namespace vantrel {
namespace {

jsonrpc::Procedure method(const char* name, const char* parameter) {
    return jsonrpc::Procedure(name, jsonrpc::PARAMS_BY_NAME, jsonrpc::JSON_STRING, parameter,
                              jsonrpc::JSON_STRING, nullptr);
}

}  // namespace

// Each procedure says where it runs. Only procedures that never touch a serial line and return
// at once may be answered on the network thread; everything that may wait for a bus goes to
// the workers, so that a network thread is never held by a device.
Interfaces::Interfaces(jsonrpc::AbstractServerConnector& connector, DeviceService& service)
    : jsonrpc::AbstractServer<Interfaces>(connector, jsonrpc::JSONRPC_SERVER_V2),
      guard_(connector.GetHandler()) {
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
    if (bindAndAddNotification(notification, &Interfaces::notifyServer)) {
        guard_.declare(notification, Route::AtOnce);
    }
    bindMethod(method("setExportLimit", "connectionParams"), &Interfaces::setExportLimit,
               Route::Worker);
    service_ = &service;
}

void Interfaces::bindMethod(const jsonrpc::Procedure& procedure, methodPointer_t handler,
                            Route route) {
    if (bindAndAddMethod(procedure, handler)) {
        guard_.declare(procedure, route);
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
    runGuarded("discoverDevices", result,
               [&] { service_->discoverDevices(params["identifier"].asString(), result); });
}

void Interfaces::discoverAllDevices(const Json::Value&, Json::Value& result) {
    runGuarded("discoverAllDevices", result, [&] { service_->discoverAllDevices(result); });
}

void Interfaces::getCurrentData(const Json::Value& params, Json::Value& result) {
    runGuarded("getCurrentData", result, [&] {
        const ConnectionParams connection =
            parseConnectionParams(params["connectionParams"].asString());
        const int block = readIntParam(params, "block");
        service_->getCurrentData(result, connection, block);
    });
}

void Interfaces::notifyServer(const Json::Value&) {
    console::out(text::kNotification);
}

void Interfaces::setExportLimit(const Json::Value& params, Json::Value& result) {
    runGuarded("setExportLimit", result, [&] {
        const ConnectionParams connection =
            parseConnectionParams(params["connectionParams"].asString());
        const int nominalPower = readIntParam(params, "nominalPower");
        const int value = readIntParam(params, "value");
        service_->setExportLimit(result, connection, value, nominalPower);
    });
}

}  // namespace vantrel
