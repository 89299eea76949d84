#pragma once

#include "catalogue/Catalogue.h"
#include "link/ConnectionParams.h"

#include <json/value.h>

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

namespace control {

// Writes the export limit into the device, with the revert time and enable registers its
// blocks have; fills state and reason (and writes, with details).
void setExportLimit(const catalogue::Catalogue& models, Json::Value& result,
                    const ConnectionParams& params, const ExportLimitRequest& request);

}  // namespace control
}  // namespace vantrel
