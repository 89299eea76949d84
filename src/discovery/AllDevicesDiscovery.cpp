#include "catalogue/DeviceService.h"

namespace vantrel {

// Each definition's identifier runs its own discovery into the one result; identifiers are
// not made unique first, so a shared identifier scans its definitions once per bearer.
void DeviceService::discoverAllDevices(Json::Value& result) const {
    for (const auto& definition : definitions()) {
        const YAML::Node identifier = definition["identifier"];
        discoverDevices(identifier.as<std::string>(), result);
    }
}

}  // namespace vantrel
