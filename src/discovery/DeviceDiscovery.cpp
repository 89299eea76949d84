#include "discovery/DeviceDiscovery.h"

#include "discovery/ScanPlan.h"
#include "discovery/ScanRun.h"

namespace vantrel::discovery {

void discoverDevices(const catalogue::Catalogue& models, const std::string& identifier,
                     Json::Value& result) {
    ScanRun scan(planDevices(models, identifier));
    scan.run();
    scan.deliver(result);
}

void discoverAllDevices(const catalogue::Catalogue& models, Json::Value& result) {
    ScanRun scan(planAllDevices(models));
    scan.run();
    scan.deliver(result);
}

}  // namespace vantrel::discovery
