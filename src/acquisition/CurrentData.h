#pragma once

#include "catalogue/Catalogue.h"
#include "link/ConnectionParams.h"

#include <json/value.h>

namespace vantrel::acquisition {

// Reads one block (0..n-1) or every block (-1) of the device's datapoint list and appends the
// decoded objects; with details, the result is {"values": those objects, "errors": the blocks
// not read}.
void getCurrentData(const catalogue::Catalogue& models, Json::Value& result,
                    const ConnectionParams& params, int block, bool details);

}  // namespace vantrel::acquisition
