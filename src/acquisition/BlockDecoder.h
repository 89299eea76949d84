#pragma once

#include "catalogue/BlockPlan.h"

#include <json/value.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

// Decodes the words read for one register block (word i holds register "start" + i) into one
// object of named values and appends it to `result`, even when it holds no member. Types and
// their layout come from the field type table. A value that a sentinel, a NaN or infinity of a
// float type, or a scale factor that is not available says is not there is null; a
// "scaleFactor" may name a field before or after its own, since all words are already read. A
// field type that is not accepted, or a field that would need registers beyond `words`, ends
// the block with one line on standard error; the values written before it are kept. Catalogue
// keys that do not convert raise CatalogueError naming `where` (the list and block) and the
// field. Pure apart from those lines: no bus traffic, no state kept.
void decodeBlock(Json::Value& result, const YAML::Node& block, const std::vector<uint16_t>& words,
                 const std::string& where);

// The same from the block's plan, which gives the same object without a lookup: `words` holds
// the plan's count of registers.
void decodeBlock(Json::Value& result, const catalogue::BlockPlan& plan,
                 const std::vector<uint16_t>& words);

}  // namespace vantrel
