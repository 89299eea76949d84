#pragma once

#include "catalogue/Catalogue.h"
#include "control/ExportLimit.h"
#include "link/ConnectionParams.h"
#include "link/SunSpecChainCache.h"
#include "link/SunSpecLocator.h"

#include <json/value.h>

#include <map>
#include <string>
#include <vector>

namespace vantrel {

// The one object the JSON-RPC server holds: the catalogue, and every RPC operation, each a
// call into the folder that carries it out.
class DeviceService {
  public:
    // Loads the catalogue from the fixed folders.
    DeviceService();
    // Loads it from the given definition folders and datapoint list places (each place is a
    // prefix to which "<name>.yaml" is appended). For tests.
    DeviceService(const std::vector<std::string>& definitionDirectories,
                  std::vector<std::string> dataPointPlaces);
    // Serves a catalogue loaded already.
    explicit DeviceService(catalogue::Catalogue catalogue);

    // Identifier to "manufacturer, model", first definition of an identifier wins.
    std::map<std::string, std::string> getSupportedModels() const;
    // The register blocks of the datapoint list of the first definition with this identifier:
    // bounds, register type, fields and whether each takes the export limit. No bus traffic.
    // An unknown identifier raises InvalidParams, as in the requests that read a device.
    void getDataPointList(const std::string& identifier, Json::Value& result) const;
    // Reads one block (0..n-1) or every block (-1) of a device and appends the decoded objects;
    // with details, the result is {"values": those objects, "errors": the blocks not read}.
    void getCurrentData(Json::Value& result, const ConnectionParams& params, int block,
                        bool details = false) const;
    // Scans for the devices of every definition with this identifier, appending each find.
    // Different serial lines are probed side by side; the answer is that of the probes made
    // one after the other.
    void discoverDevices(const std::string& identifier, Json::Value& result) const;
    // Runs discoverDevices once per definition of the catalogue, into one result.
    void discoverAllDevices(Json::Value& result) const;
    // Writes the export limit (percent of nominalPower) into the device, with the revert time
    // and enable registers its blocks have; fills state and reason (and writes, with details).
    void setExportLimit(Json::Value& result, const ConnectionParams& params,
                        const ExportLimitRequest& request) const;

    const catalogue::Catalogue& catalogue() const { return catalogue_; }
    // The one cache of SunSpec chains, for the scans the server plans itself.
    SunSpecChainCache& chains() const { return chains_; }

  private:
    // The cache and the definitions' base addresses, as the requests take them.
    SunSpecChains modelChains() const;

    const catalogue::Catalogue catalogue_;
    // The SunSpec model chains of the devices found or read so far, shared by discovery (which
    // walks them) and the requests that read or write a model's registers.
    mutable SunSpecChainCache chains_;
};

}  // namespace vantrel
