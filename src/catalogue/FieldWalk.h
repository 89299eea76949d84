#pragma once

#include "catalogue/BlockRecord.h"
#include "catalogue/FieldType.h"

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The one walk of a block's fields: each entry begins where the one before it left the
// position, and the walk ends where decoding ends (an entry whose type is not accepted, one
// that lies beyond the block, or a key of its placing that does not convert).
namespace vantrel::catalogue {

struct PlacedEntry {
    std::size_t index = 0;  // in the block's "fields"
    FieldSpan span;
    long long width = 0;
    long long position = 0;  // registers from the block's "start"
};

struct FieldWalk {
    std::vector<PlacedEntry> placed;  // the entries before the end, in order
    WalkEnd end;
};

// Whether a field of `width` registers at `position` lies within a block of `size` registers.
bool fitsBlock(long long position, long long width, long long size);

// Walks `entries` (a block's "fields") in a block of `holds` registers; `where` names the block
// in messages.
FieldWalk walkFields(const std::vector<YAML::Node>& entries, long long holds,
                     const std::string& where);

// The fields that a "scaleFactor" can name, by each of their names in walk order, as the walk
// finds them; `failure` is the CatalogueError text the search raises (an error of the walk, or
// names that do not read), empty when there is none.
struct ScaleSources {
    std::vector<std::pair<std::string, PlacedEntry>> named;
    std::string failure;
};
ScaleSources scaleSourcesOf(const std::vector<YAML::Node>& entries, const FieldWalk& walk,
                            const std::string& where);

// The "scaleFactor" of `entry` resolved against the block's sources: the last source with that
// name. `referrer` names the entry in messages.
ScaleRef resolveScale(const std::vector<YAML::Node>& entries, const ScaleSources& sources,
                      const YAML::Node& entry, const std::string& referrer);

}  // namespace vantrel::catalogue
