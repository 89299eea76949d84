#pragma once

#include "catalogue/SunSpecKey.h"

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>

namespace vantrel::catalogue {

// What a definition's "sunspec" value reads as: the key, or what is wrong with it and the node
// it is wrong at. The loading and the checker both read it here, so they cannot disagree.
struct SunSpecKeyReading {
    std::optional<SunSpecKey> key;
    std::string problem;  // follows the key's name: "\"models\" is empty, ..."
    YAML::Node at;        // where the problem is
};

// The SunSpec model IDs and base addresses a definition may name. 0xFFFF ends a chain, so it
// is no model; a base of 65535 leaves no room for "SunS".
inline constexpr int kMinSunSpecModel = 1;
inline constexpr int kMaxSunSpecModel = 65534;
inline constexpr int kMaxSunSpecBase = 65534;

// Reads the value of "sunspec" (defined): a mapping with "models" (required, not empty) and
// "baseAddresses" (optional, not empty; the default otherwise), and no other key.
SunSpecKeyReading readSunSpecKey(const YAML::Node& value);

}  // namespace vantrel::catalogue
