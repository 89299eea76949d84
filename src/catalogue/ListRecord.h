#pragma once

#include "catalogue/BlockRecord.h"

#include <functional>
#include <string>
#include <vector>

namespace vantrel::catalogue {

// A datapoint list, compiled once when it is loaded: every request works from this record and
// none reads YAML. Defects are kept where a request meets them (see Keyed).
struct ListRecord {
    std::string name;
    std::string file;         // the file it was loaded from
    std::string blocksError;  // why "DataPoints" is no sequence; empty when it is one
    std::vector<BlockRecord> blocks;

    // The blocks; raises the kept CatalogueError when "DataPoints" is no sequence.
    const std::vector<BlockRecord>& requireBlocks() const;
};

// The list of the first definition with an identifier, for a request: one that finds none
// writes its console line and raises InvalidParams, one whose list is not there raises
// CatalogueError.
using ListLookup = std::function<const ListRecord&(const std::string& identifier)>;

}  // namespace vantrel::catalogue
