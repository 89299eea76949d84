#pragma once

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
