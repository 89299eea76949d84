/*
 * Runs a discovery in three steps: plan, run, deliver. A catalogue error met in planning does not
 * throw there but travels inside the plan, so the passes planned before it still reach the run.
 */
#include "discovery/DeviceDiscovery.h"

#include "discovery/ScanPlan.h"
#include "discovery/ScanRun.h"

namespace vantrel::discovery {

void discoverDevices(const catalogue::Catalogue& models, const std::string& identifier,
                     Json::Value& result, SunSpecChainCache* chains) {
    ScanRun scan(planDevices(models, identifier, chains));
    scan.run();
    scan.deliver(result);
}

void discoverAllDevices(const catalogue::Catalogue& models, Json::Value& result,
                        SunSpecChainCache* chains) {
    ScanRun scan(planAllDevices(models, chains));
    scan.run();
    scan.deliver(result);
}

}  // namespace vantrel::discovery
