#include "catalogue/DeviceService.h"
#include "discovery/DefinitionScan.h"

namespace vantrel {

// Every definition with the identifier is scanned, in catalogue order: a model may be
// described more than once, with other ports or settings.
void DeviceService::discoverDevices(const std::string& identifier, Json::Value& result) const {
    std::size_t index = 0;
    for (const auto& definition : definitions()) {
        if (discovery::definitionIdentifier(definition, index) == identifier) {
            discovery::scanDefinition(definition, index, identifier, result);
        }
        ++index;
    }
}

}  // namespace vantrel
