#pragma once

#include "catalogue/DataPointList.h"
#include "catalogue/FieldType.h"

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where each field entry of a register block lies, as decoding counts the positions: every
// entry begins where the one before it left the position. Used wherever one field refers to
// another by name (a "scaleFactor").
namespace vantrel::catalogue {

// The registers an entry reads: `span` resolved against its "quantity" or "address".
long long spanWidth(const FieldSpan& span, const YAML::Node& field, const std::string& where);

// Whether a field of `width` registers at `position` lies within a block of `size` registers.
bool fitsBlock(long long position, long long width, long long size);

// One entry of a block's "fields", placed as decoding places it.
struct PlacedField {
    const YAML::Node& entry;
    const std::string& where;  // the entry in messages: "... block 2 field 0"
    FieldSpan span;
    long long width = 0;
    long long position = 0;  // registers from the block's "start"
};

// Walks the entries of `fields` in order, each placed where the one before it left the
// position, up to where decoding ends: an entry whose type is not accepted or that lies
// beyond `holds` registers. `visit(const PlacedField&)` ends the walk by returning false.
// True when the walk placed and visited every entry.
template <typename Visit>
bool walkFields(const YAML::Node& fields, long long holds, const std::string& where, Visit visit) {
    long long position = 0;
    std::size_t index = 0;
    for (const auto& entry : fields) {
        const std::string at = describeField(where, index++);
        const FieldSpan span = fieldSpan(fieldType(entry, at), isMapped(entry));
        if (!span.known) {
            return false;
        }
        const long long width = spanWidth(span, entry, at);
        if (!fitsBlock(position, width, holds) ||
            !visit(PlacedField{entry, at, span, width, position})) {
            return false;
        }
        if (span.advances) {
            position += width;
        }
    }
    return true;
}

// A field that a "scaleFactor" can name: a mapped "sunssf" or "int16" entry.
struct ScaleSource {
    YAML::Node field;
    long long position = 0;  // registers from the block's "start"
};

// The last entry of `fields` (so the one whose value a client sees under that name) that has
// `name` among its "names" and a type that can hold a scale factor. The walk ends where
// decoding would end: at a type that is not accepted, or at a field beyond `holds` registers.
std::optional<ScaleSource> findScaleSource(const YAML::Node& fields, const std::string& name,
                                           long long holds, const std::string& where);

// Every name the walk finds, with its source, for a decoder that resolves many factors.
std::vector<std::pair<std::string, ScaleSource>> scaleSources(const YAML::Node& fields,
                                                              long long holds,
                                                              const std::string& where);

// The exponent that a scale source's register holds, or nothing when it is not available: the
// sentinel 0x8000, one of the source's own "invalidValue" entries, or outside -10 to 10.
std::optional<int> scaleExponent(const YAML::Node& source, uint16_t word, const std::string& where);

}  // namespace vantrel::catalogue
