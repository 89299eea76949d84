#pragma once

#include "catalogue/BlockRecord.h"

#include <json/value.h>

#include <cstdint>
#include <vector>

namespace vantrel {

// Decodes the words read for one register block (word i holds register "start" + i, as many
// words as the block holds) into one object of named values and appends it to `result`, even
// when it holds no member. A value that a sentinel, a NaN or infinity of a float type, or a
// scale factor that is not available says is not there is null. The block's walk ends where
// its record says: a field type that is not accepted or a field beyond the block writes its
// line on standard error and the values before it are kept; a key that does not convert
// raises its CatalogueError when its field is reached. Pure apart from those lines. The
// object's member names are the record's own (no copy per request), so the record must outlive
// the result, as the service's records outlive every request.
void decodeBlock(Json::Value& result, const catalogue::BlockRecord& block,
                 const std::vector<uint16_t>& words);

}  // namespace vantrel
