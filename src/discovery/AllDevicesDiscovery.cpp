/*
 * Plans a scan of every definition, runs it, then delivers its outcome into the caller's result.
 */
#include "catalogue/DeviceService.h"
#include "discovery/ScanPlan.h"
#include "discovery/ScanRun.h"

namespace vantrel {

void DeviceService::discoverAllDevices(Json::Value& result) const {
    discovery::ScanRun scan(discovery::planAllDevices(*this));
    scan.run();
    scan.deliver(result);
}

}  // namespace vantrel
