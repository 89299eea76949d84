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

Interfaces::Interfaces(jsonrpc::AbstractServerConnector& connector, DeviceService& service)
    : jsonrpc::AbstractServer<Interfaces>(connector, jsonrpc::JSONRPC_SERVER_V2),
      guard_(connector.GetHandler()) {
    connector.SetHandler(&guard_);
    bindAndAddMethod(method("getSupportedModels", "name"), &Interfaces::getSupportedModels);
    bindAndAddMethod(method("discoverDevices", "identifier"), &Interfaces::discoverDevices);
    bindAndAddMethod(method("discoverAllDevices", "identifier"), &Interfaces::discoverAllDevices);
    bindAndAddMethod(method("getCurrentData", "connectionParams"), &Interfaces::getCurrentData);
    bindAndAddNotification(jsonrpc::Procedure("notifyServer", jsonrpc::PARAMS_BY_NAME, nullptr),
                           &Interfaces::notifyServer);
    bindAndAddMethod(method("setExportLimit", "connectionParams"), &Interfaces::setExportLimit);
    service_ = &service;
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
        ExportLimitRequest request;
        request.nominalPower = readIntParam(params, "nominalPower");
        request.value = readIntParam(params, "value");
        request.revertSeconds = readOptionalIntParam(params, "revertSeconds");
        request.details = readFlagParam(params, "details");
        service_->setExportLimit(result, connection, request);
    });
}

}  // namespace vantrel
