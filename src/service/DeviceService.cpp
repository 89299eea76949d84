/*
 * Joins one loaded catalogue and one cache of SunSpec chains to the folders that do the work. Each
 * operation passes its arguments on together with what it needs of the two: the list lookup, the
 * allowed endpoints, or the catalogue itself. Discovery gets the cache directly, while reads and
 * writes get it through modelChains(), so both work on the same chains.
 */
#include "service/DeviceService.h"

#include "acquisition/CurrentData.h"
#include "catalogue/DataPointListQuery.h"
#include "discovery/DeviceDiscovery.h"

namespace vantrel {

DeviceService::DeviceService()
    : DeviceService(catalogue::Catalogue::defaultDefinitionDirectories(),
                    catalogue::Catalogue::defaultDataPointPlaces()) {}

DeviceService::DeviceService(const std::vector<std::string>& definitionDirectories,
                             std::vector<std::string> dataPointPlaces)
    : catalogue_(definitionDirectories, std::move(dataPointPlaces)) {}

DeviceService::DeviceService(catalogue::Catalogue catalogue) : catalogue_(std::move(catalogue)) {}

// Pairs the shared cache with a lookup of base addresses by identifier. The lookup holds `this`,
// so the result must not outlive the service; the callers here build one per request. The method
// can be const because `chains_` is mutable.
SunSpecChains DeviceService::modelChains() const {
    return SunSpecChains{chains_, [this](const std::string& identifier) {
                             return catalogue_.sunSpecBases(identifier);
                         }};
}

std::map<std::string, std::string> DeviceService::getSupportedModels() const {
    return catalogue_.getSupportedModels();
}

void DeviceService::getDataPointList(const std::string& identifier, Json::Value& result) const {
    catalogue::getDataPointList(identifier, result, catalogue_.listLookup());
}

void DeviceService::getCurrentData(Json::Value& result, const ConnectionParams& params, int block,
                                   bool details) const {
    acquisition::getCurrentData(result, params, block, details, catalogue_.allowedEndpoints(),
                                catalogue_.listLookup(), modelChains());
}

void DeviceService::discoverDevices(const std::string& identifier, Json::Value& result) const {
    discovery::discoverDevices(catalogue_, identifier, result, &chains_);
}

void DeviceService::discoverAllDevices(Json::Value& result) const {
    discovery::discoverAllDevices(catalogue_, result, &chains_);
}

// Takes the same endpoints, list lookup and chains as getCurrentData, so a write finds a device's
// registers from the same data as a read.
void DeviceService::setExportLimit(Json::Value& result, const ConnectionParams& params,
                                   const ExportLimitRequest& request) const {
    control::setExportLimit(result, params, request, catalogue_.allowedEndpoints(),
                            catalogue_.listLookup(), modelChains());
}

}  // namespace vantrel
