#pragma once

#include "catalogue/Catalogue.h"
#include "link/SunSpecChainCache.h"

#include <json/value.h>

#include <string>

namespace vantrel::discovery {

// Scans for the devices of every definition with this identifier, appending each find. The
// keys of every definition are read first, so the lines can then be probed side by side with
// the answer a scan made probe after probe would give.
// The chains of SunSpec finds go into `chains`, when given.
void discoverDevices(const catalogue::Catalogue& models, const std::string& identifier,
                     Json::Value& result, SunSpecChainCache* chains = nullptr);
// Runs discoverDevices once per definition of the catalogue, into one result.
void discoverAllDevices(const catalogue::Catalogue& models, Json::Value& result,
                        SunSpecChainCache* chains = nullptr);

}  // namespace vantrel::discovery
