#pragma once

#include "catalogue/CheckReport.h"

namespace vantrel::catalogue::check {

// Every register block and field entry of one loaded datapoint list, as the current data
// request and the export limit command will read them: blocks that one request can read,
// field types that decoding knows, fields that stay inside their block, names that are
// texts, and export limit entries that can be written.
void checkDataPointList(Report& report, const YAML::Node& list, const std::string& name);

}  // namespace vantrel::catalogue::check
