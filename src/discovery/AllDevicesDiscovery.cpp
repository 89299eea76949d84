#include "catalogue/DeviceService.h"
#include "discovery/DefinitionScan.h"

namespace vantrel {

// Each definition's identifier runs its own discovery into the one result; identifiers are
// not made unique first, so a shared identifier scans its definitions once per bearer.
void DeviceService::discoverAllDevices(Json::Value& result) const {
    std::size_t index = 0;
    for (const auto& definition : definitions()) {
        discoverDevices(discovery::definitionIdentifier(definition, index), result);
        ++index;
    }
}

}  // namespace vantrel
