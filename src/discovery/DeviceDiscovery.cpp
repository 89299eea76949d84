#include "catalogue/DeviceService.h"
#include "discovery/ScanPlan.h"
#include "discovery/ScanRun.h"

namespace vantrel {

// The keys of every definition are read first, so the lines can then be probed side by side
// with the answer a scan made probe after probe would give.
void DeviceService::discoverDevices(const std::string& identifier, Json::Value& result) const {
    discovery::ScanRun scan(discovery::planDevices(*this, identifier));
    scan.run();
    scan.deliver(result);
}

}  // namespace vantrel
