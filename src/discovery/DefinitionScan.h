#pragma once

#include <json/value.h>
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <string>

namespace vantrel::discovery {

// The definition's "identifier" exactly as written. Raises CatalogueError naming the definition
// (its catalogue position `index`) when it is missing or not a single text: such a definition
// cannot be told apart from the one a request asks for.
std::string definitionIdentifier(const YAML::Node& definition, std::size_t index);

// Probes every port, baud rate and slave address of one definition, one after the other, and
// appends one element per find to `result`. A catalogue value that the scan needs and cannot
// read raises CatalogueError; the finds appended before it stay in `result`.
void scanDefinition(const YAML::Node& definition, std::size_t index, const std::string& identifier,
                    Json::Value& result);

}  // namespace vantrel::discovery
