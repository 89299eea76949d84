#pragma once

#include "catalogue/BlockRecord.h"
#include "catalogue/FieldType.h"

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The one walk of a block's fields: each entry begins where the one before it left the
// position. Decoding ends at the first entry whose type is not accepted, whose width does not
// convert, or that lies beyond the block; the walk goes on past it for the catalogue check,
// an entry whose width cannot be told taking no registers.
namespace vantrel::catalogue {

struct PlacedEntry {
    std::size_t index = 0;           // in the block's "fields"
    FieldSpan span;                  // not `known`: a type that is not accepted or does not read
    std::optional<long long> width;  // the registers it reads; nothing when it cannot be told
    long long position = 0;          // registers from the block's "start"

    // Whether its width is told (a negative "quantity" is not).
    bool measured() const { return span.known && width && *width >= 0; }
};

struct FieldWalk {
    std::vector<PlacedEntry> entries;  // every entry, in order
    std::size_t placed = 0;            // entries[0, placed) lie where decoding reads them
    WalkEnd end;                       // how decoding ends, at entries[placed]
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

// The source a "scaleFactor" of `name` reads: the last one with that name; null when none has.
const PlacedEntry* findScaleSource(const ScaleSources& sources, const std::string& name);

// The "scaleFactor" of `entry` resolved against the block's sources. `referrer` names the
// entry in messages.
ScaleRef resolveScale(const std::vector<YAML::Node>& entries, const ScaleSources& sources,
                      const YAML::Node& entry, const std::string& referrer);

}  // namespace vantrel::catalogue
