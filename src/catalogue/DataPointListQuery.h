#pragma once

#include "catalogue/ListRecord.h"

#include <json/value.h>

#include <string>

namespace vantrel::catalogue {

// getDataPointList: the register blocks of the list that `lookup` gives for the identifier:
// bounds, register type, fields and whether each takes the export limit. No bus traffic. A
// key that a request could not read is answered as the same catalogue error.
void getDataPointList(const std::string& identifier, Json::Value& result, const ListLookup& lookup);

}  // namespace vantrel::catalogue
