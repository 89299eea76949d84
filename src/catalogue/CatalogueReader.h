#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <string>

namespace vantrel::catalogue {

// Reads one key of a catalogue mapping with the YAML library's conversion. A key that is
// missing or does not convert raises CatalogueError whose message names `where` (the
// definition or list and block), the key and the reader's own text. All lookups are const.
std::string readText(const YAML::Node& node, const std::string& key, const std::string& where);
int readInt(const YAML::Node& node, const std::string& key, const std::string& where);
uint64_t readUInt64(const YAML::Node& node, const std::string& key, const std::string& where);
char readChar(const YAML::Node& node, const std::string& key, const std::string& where);
float readFloat(const YAML::Node& node, const std::string& key, const std::string& where);
double readDouble(const YAML::Node& node, const std::string& key, const std::string& where);
bool readBool(const YAML::Node& node, const std::string& key, const std::string& where);

// The same conversions of a node itself (a sequence element, say); `what` names it.
std::string asText(const YAML::Node& node, const std::string& what);
int asInt(const YAML::Node& node, const std::string& what);

// "definition 3 (identifier \"M1\")", "datapoint list \"meter\" block 2": the names used in
// error messages.
std::string describeDefinition(const YAML::Node& definition, std::size_t index);

}  // namespace vantrel::catalogue
