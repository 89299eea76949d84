#pragma once

#include "catalogue/ListRecord.h"

#include <yaml-cpp/yaml.h>

#include <string>

namespace vantrel::catalogue {

// Compiles the root of a datapoint list file into its record. Never throws: whatever a request
// would meet (a key that does not convert, a type that is not accepted, a field beyond its
// block, a scale factor that names nothing) is kept in the record with the outcome it has.
ListRecord compileList(const YAML::Node& root, const std::string& name, const std::string& file);

// One register block; `where` names it in messages.
BlockRecord compileBlock(const YAML::Node& block, const std::string& where);

}  // namespace vantrel::catalogue
