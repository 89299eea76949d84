#pragma once

#include "catalogue/FieldType.h"
#include "catalogue/Keyed.h"
#include "catalogue/SourceMark.h"
#include "catalogue/WriteSettings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::catalogue {

// How the exponent of a "scaleFactor" is read from the field that holds it.
struct ScaleReading {
    const FieldType* type = nullptr;
    WordLayout layout;
    std::vector<uint64_t> invalid;
};

// A "scaleFactor" resolved when the list is compiled: the field it names, found by the walk
// of the block's fields, or why there is none.
struct ScaleRef {
    enum class Lookup {
        Found,     // `source` reads the exponent
        NotFound,  // `failure` is the console line; the value is not available
        Failed,    // `failure` is the CatalogueError text the search raises
    };
    Keyed<std::optional<std::string>> name;  // the key itself; absent: no scale factor
    Lookup lookup = Lookup::NotFound;
    std::string failure;
    long long position = 0;      // Found: the named field's, registers from the block's "start"
    Keyed<ScaleReading> source;  // the named field's keys, in the words of the referring field
};

// The exponent that a scale source's register holds, or nothing when it is not available: the
// sentinel 0x8000, one of the source's own "invalidValue" entries, or outside -10 to 10.
std::optional<int> exponentOf(const ScaleReading& source, uint16_t word);

// Whether `raw` is one of a field's "invalidValue" entries.
bool listedInvalid(const std::vector<uint64_t>& invalid, uint64_t raw);

// One entry of a block's "fields", with every key a request reads of it.
struct FieldRecord {
    SourceMark mark;
    Keyed<std::string> type;  // "type" as text
    bool mapped = false;      // it has a "mapping", so it reports values
    Keyed<std::vector<std::string>> names;
    WriteMark write = WriteMark::None;

    // Where the walk of the block places it (entries before the walk's end only).
    FieldSpan span;
    long long width = 0;
    long long position = 0;  // registers from the block's "start"

    // The keys its value is read with (placed mapped entries that have names only). `plain`: an
    // original type without any of the newer keys, decoded as it always was.
    bool plain = false;
    Keyed<WordLayout> layout;
    Keyed<double> gain;  // as the type reads it: single precision for the 16-bit originals
    Keyed<std::vector<uint64_t>> invalid;
    std::unique_ptr<const ScaleRef> scale;  // none: the entry has no "scaleFactor"
    Keyed<std::optional<double>> offset;

    // What setExportLimit writes with it (the first entry of each mark in its block only).
    std::unique_ptr<const Keyed<WriteSettings>> settings;
};

}  // namespace vantrel::catalogue
