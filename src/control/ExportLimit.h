#pragma once

#include "catalogue/ListRecord.h"
#include "control/ExportLimitRequest.h"
#include "link/ConnectionParams.h"
#include "link/EndpointAllowList.h"
#include "link/SunSpecLocator.h"

#include <json/value.h>

namespace vantrel::control {

// setExportLimit: opens the device's link, then takes the list of its identifier from
// `lookup` and writes the export limit (percent of the nominal power) into every block with a
// limit entry, with the revert time and enable registers of that block; fills "state" and
// "reason" (and "writes", with details). A model block is written where the device has its
// model, confirmed in the same request (`chains`). The link is released before it returns.
void setExportLimit(Json::Value& result, const ConnectionParams& params,
                    const ExportLimitRequest& request, const EndpointAllowList& endpoints,
                    const catalogue::ListLookup& lookup, const SunSpecChains& chains);

}  // namespace vantrel::control
