#pragma once

#include "catalogue/DefinitionRecord.h"
#include "discovery/ScanPlan.h"

#include <json/value.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vantrel::discovery {

// The key under which each port's line is locked, worked out once per port and plan.
class LineNames {
  public:
    const std::string& of(const std::string& port);

  private:
    std::unordered_map<std::string, std::string> lines_;
};

// Appends to `plan` the passes that scanning the definition makes (every port, then every baud
// rate) for a request of `identifier`, after writing the line its planning writes. A catalogue
// value that the scan needs and cannot read raises CatalogueError after those passes.
void planDefinition(const catalogue::DefinitionRecord& definition, const std::string& identifier,
                    LineNames& lines, ScanPlan& plan);

// The element a find of `pass` at `address` adds to the answer; throws when the definition's
// texts for it did not read.
Json::Value findElement(const ScanPass& pass, int32_t address);

}  // namespace vantrel::discovery
