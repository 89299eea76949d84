#pragma once

#include "catalogue/Catalogue.h"

#include <json/value.h>

#include <string>

namespace vantrel::catalogue {

// The register blocks of the datapoint list of the first definition with this identifier:
// bounds, register type, fields and whether each takes the export limit. No bus traffic.
void getDataPointList(const Catalogue& models, const std::string& identifier, Json::Value& result);

}  // namespace vantrel::catalogue
