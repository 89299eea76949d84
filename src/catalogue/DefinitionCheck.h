#pragma once

#include "catalogue/CheckReport.h"

namespace vantrel::catalogue::check {

// Every key of one device definition that the supported models query, discovery and the
// device operations read: present, of the right shape, convertible, and in the range the
// bus accepts.
void checkDefinition(Report& report, const YAML::Node& definition, const std::string& where);

}  // namespace vantrel::catalogue::check
