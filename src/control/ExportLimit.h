#pragma once

#include "catalogue/ListRecord.h"
#include "control/ExportLimitRequest.h"
#include "link/ConnectionParams.h"
#include "link/EndpointAllowList.h"

#include <json/value.h>

namespace vantrel::control {

// setExportLimit: opens the device's link, then takes the list of its identifier from
// `lookup` and writes the export limit (percent of the nominal power) into every block with a
// limit entry, with the revert time and enable registers of that block; fills "state" and
// "reason" (and "writes", with details). The link is released before it returns.
void setExportLimit(Json::Value& result, const ConnectionParams& params,
                    const ExportLimitRequest& request, const EndpointAllowList& endpoints,
                    const catalogue::ListLookup& lookup);

}  // namespace vantrel::control
