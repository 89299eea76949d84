#pragma once

#include "control/LimitSettings.h"

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <optional>
#include <string>

// The entries of one register block that setExportLimit writes, found by the "write" of their
// mapping, and the keys that say how. All lookups are const; a key that is missing or does
// not convert raises CatalogueError naming `where`.
namespace vantrel::control {

// The indices, in the block's "fields", of the first entry with each mark. A block takes part
// only when it has an "exportLimit" entry; the other two are optional.
struct MarkedFields {
    std::size_t limit = 0;
    std::optional<std::size_t> enable;
    std::optional<std::size_t> revert;
};
std::optional<MarkedFields> markedFieldsOf(const YAML::Node& block);

// "address": the holding register a written entry goes to (0 to 65535).
int readWriteAddress(const YAML::Node& field, const std::string& where);

struct EnableEntry {
    int address = 0;
    EnableRegister reg;
};
// "address", "type", "wordOrder"/"byteOrder", "enableValue" (1), "disableValue" (0),
// "disableAtFull" (false).
EnableEntry readEnableEntry(const YAML::Node& field, const std::string& where);

struct RevertEntry {
    int address = 0;
    RevertRegister reg;
    std::optional<int> defaultSeconds;  // written when the request gives no time
};
// "address", "type", "wordOrder"/"byteOrder", "gain" (1), "defaultSeconds" (none).
RevertEntry readRevertEntry(const YAML::Node& field, const std::string& where);

// "verify" of the limit entry: read the register back after the writes (false when absent).
bool readVerify(const YAML::Node& field, const std::string& where);

}  // namespace vantrel::control
