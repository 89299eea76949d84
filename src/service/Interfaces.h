#pragma once

#include "discovery/ScanRegistry.h"
#include "service/ProtocolGuard.h"

#include <jsonrpccpp/server/abstractserver.h>

#include <chrono>

namespace vantrel {

class DeviceService;

// The JSON-RPC server: the procedures bound to their handlers. Each handler reads its
// parameters, parses, and makes one DeviceService call.
class Interfaces : public jsonrpc::AbstractServer<Interfaces> {
  public:
    Interfaces(jsonrpc::AbstractServerConnector& connector, DeviceService& service);

    void getSupportedModels(const Json::Value& params, Json::Value& result);
    void discoverDevices(const Json::Value& params, Json::Value& result);
    void discoverAllDevices(const Json::Value& params, Json::Value& result);
    void getCurrentData(const Json::Value& params, Json::Value& result);
    void notifyServer(const Json::Value& params);
    void setExportLimit(const Json::Value& params, Json::Value& result);
    void startDiscovery(const Json::Value& params, Json::Value& result);
    void getDiscoveryStatus(const Json::Value& params, Json::Value& result);
    void cancelDiscovery(const Json::Value& params, Json::Value& result);
    void getDataPointList(const Json::Value& params, Json::Value& result);
    void getStatus(const Json::Value& params, Json::Value& result);

    // Every scan of the service, background or run by a request; a service that stops calls
    // scans().cancelAll() before it waits for the requests in progress.
    discovery::ScanRegistry& scans() { return scans_; }

  private:
    // Registers a method with the protocol handler and tells the guard where it runs.
    void bindMethod(const jsonrpc::Procedure& procedure, methodPointer_t member, Route route);

    DeviceService* service_;
    const std::chrono::steady_clock::time_point startedAt_ = std::chrono::steady_clock::now();
    discovery::ScanRegistry scans_;
    ProtocolGuard guard_;
};

}  // namespace vantrel
