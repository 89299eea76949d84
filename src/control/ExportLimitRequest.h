#pragma once

#include <optional>

namespace vantrel {

// What a setExportLimit request asks for.
struct ExportLimitRequest {
    int value = 0;         // percent of the nominal power
    int nominalPower = 0;  // watts
    // Seconds after which the device drops the limit (0: never); absent: the catalogue's
    // "defaultSeconds", if any.
    std::optional<int> revertSeconds;
    bool details = false;  // also report every register written, as "writes"
};

}  // namespace vantrel
