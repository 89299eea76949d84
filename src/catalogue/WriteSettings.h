#pragma once

#include "catalogue/FieldType.h"

#include <optional>
#include <string>

// What a field entry marked for setExportLimit says about the register it goes to. Which keys
// are read depends on the mark; the others keep their defaults.
namespace vantrel::catalogue {

// The marks of a field's "write", as setExportLimit selects its entries.
enum class WriteMark { None, Limit, Enable, Revert };

struct WriteSettings {
    // The holding register written; in a model block, its offset from the model's ID register.
    int address = 0;
    std::string type;
    WordLayout layout;
    // The limit ("exportLimit"): its unit, and the gain it is divided by (read only for the
    // units that use it); whether it is read back after the writes.
    std::string unit;
    double gain = 1;  // also the revert time's seconds per register unit
    bool verify = false;
    // The enable switch ("exportLimitEnable").
    int enableValue = 1;
    int disableValue = 0;
    bool disableAtFull = false;
    // The revert time ("exportLimitRevertSeconds"): written when a request gives no time.
    std::optional<int> defaultSeconds;
};

}  // namespace vantrel::catalogue
