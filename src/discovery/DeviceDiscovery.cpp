#include "catalogue/DeviceService.h"

namespace vantrel {

void DeviceService::discoverDevices(const std::string&, Json::Value&) const {}

}  // namespace vantrel
