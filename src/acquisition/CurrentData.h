#pragma once

#include "catalogue/ListRecord.h"
#include "link/ConnectionParams.h"
#include "link/EndpointAllowList.h"
#include "link/SunSpecLocator.h"

#include <json/value.h>

namespace vantrel::acquisition {

// getCurrentData: opens the device's link, then takes the list of its identifier from
// `lookup`, reads one block (0..n-1) or every block (-1) with one request each and appends the
// decoded objects; with details, the result is {"values": those objects, "errors": the blocks
// not read}. A model block is read where the device's chain has its model (`chains`). The link
// is released before it returns.
void getCurrentData(Json::Value& result, const ConnectionParams& params, int block, bool details,
                    const EndpointAllowList& endpoints, const catalogue::ListLookup& lookup,
                    const SunSpecChains& chains);

}  // namespace vantrel::acquisition
