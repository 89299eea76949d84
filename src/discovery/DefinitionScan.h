#pragma once

#include "discovery/ScanPlan.h"

#include <json/value.h>
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel::discovery {

// The definition's "identifier" exactly as written. Raises CatalogueError naming the definition
// (its catalogue position `index`) when it is missing or not a single text: such a definition
// cannot be told apart from the one a request asks for.
std::string definitionIdentifier(const YAML::Node& definition, std::size_t index);

// Appends to `plan` the passes that scanning one definition makes (every port, then every baud
// rate), reading its keys in the order the scan needs them. A catalogue value that the scan
// needs and cannot read raises CatalogueError; the passes appended before it stay in the plan.
void planDefinition(const YAML::Node& definition, std::size_t index, const std::string& identifier,
                    ScanPlan& plan);

// The element a find of `pass` at `address` adds to the answer; throws when the definition's
// texts for it did not read.
Json::Value findElement(const ScanPass& pass, int32_t address);

}  // namespace vantrel::discovery
