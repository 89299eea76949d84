#pragma once

#include "catalogue/DefinitionRecord.h"

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel::catalogue {

// Compiles one "DeviceList" entry (a mapping) at catalogue position `index`, read from file
// number `file`. Never throws for what the entry holds: each key that a scan needs and cannot
// read becomes the record's error, at the point of the scan where it is first needed.
DefinitionRecord compileDefinition(const YAML::Node& definition, std::size_t index,
                                   std::size_t file);

// The two texts of a choice key ("matchingRegType", "matchingEncoding"); absent gives the
// first. Any other value is no choice: the checker and the scan refuse it alike.
struct Choice {
    const char* key;
    const char* first;
    const char* second;
};
inline constexpr Choice kMatchingRegType{"matchingRegType", "holding", "input"};
inline constexpr Choice kMatchingEncoding{"matchingEncoding", "low", "packed"};
bool isChoice(const Choice& choice, const std::string& text);

// A "matchingWords" entry is one register value.
bool isRegisterWord(int value);

// Whether "matchingValue" is read: it may be left out when "matchingWords" is given.
bool readsMatchingValue(const YAML::Node& definition);

// Whether every "supportedInterfaces" entry is a tcp:// entry (and there is one): such a
// definition needs no "baudRates", "parity", "dataBits" or "stopBits".
bool endpointsOnly(const YAML::Node& definition);

}  // namespace vantrel::catalogue
