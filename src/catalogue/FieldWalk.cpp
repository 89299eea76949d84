/*
 * Lays a block's field entries out one after another and resolves scale factor names against that
 * layout. walkFields runs first and records each entry's position and where decoding ends;
 * scaleSourcesOf then gathers the named scale sources before that end; resolveScale looks one
 * entry's factor up among them. The stored indexes refer to the `entries` vector, so all three
 * steps need the same vector in the same order. Errors met while placing entries or gathering
 * names are kept as text in the results.
 */
#include "catalogue/FieldWalk.h"

#include "catalogue/DataPointList.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"

#include <algorithm>

namespace vantrel::catalogue {
namespace {

// The registers an entry reads: its span resolved against its "quantity" or "address".
long long spanWidth(const FieldSpan& span, const YAML::Node& field, const std::string& where) {
    // "quantity" or "address" is read only for spans that depend on it, so a fixed-width entry
    // cannot fail here over either key.
    switch (span.from) {
        case FieldSpan::From::Quantity:
            return fieldQuantity(field, where);
        case FieldSpan::From::Summed:
            return static_cast<long long>(summedRegisterCount(field, where));
        case FieldSpan::From::Fixed:
            break;
    }
    return span.width;
}

std::string outsideLine(const std::string& where, const std::string& type, long long width,
                        long long position, long long size) {
    return text::kFieldOutsideBlock + where + " (type \"" + type + "\") needs " +
           std::to_string(width) + " registers from offset " + std::to_string(position) +
           ", the block holds " + std::to_string(size);
}

// Where decoding ends at this entry, if it does.
std::optional<WalkEnd> decodingEnd(const YAML::Node& entry, const std::string& at,
                                   const PlacedEntry& place, long long holds) {
    // This test must come first: an entry of unknown type was given no width, and the next test
    // dereferences it. The caller handles reading errors before calling, since fieldType could
    // raise the same error again here.
    if (!place.span.known) {
        return WalkEnd{WalkEnd::Kind::ConsoleLine, text::kUnknownType + fieldType(entry, at)};
    }
    if (!fitsBlock(place.position, *place.width, holds)) {
        return WalkEnd{WalkEnd::Kind::ConsoleLine,
                       outsideLine(at, fieldType(entry, at), *place.width, place.position, holds)};
    }
    return std::nullopt;
}

// Places one entry at `position`: its span and width, or the error that reading them raises.
PlacedEntry place(const YAML::Node& entry, std::size_t index, long long position,
                  const std::string& at, std::string& error) {
    PlacedEntry placed;
    placed.index = index;
    placed.position = position;
    try {
        placed.span = fieldSpan(fieldType(entry, at), isMapped(entry));
        if (placed.span.known) {
            placed.width = spanWidth(placed.span, entry, at);
        }
    } catch (const CatalogueError& e) {
        // A type that read well is also marked unknown when its "quantity" or "address" then
        // fails, so the entry counts as not placeable whichever key raised the error.
        placed.span.known = false;
        error = e.what();
    }
    return placed;
}

}  // namespace

// An entry may end exactly at the block's end: position 8 with width 2 fits a size of 10, position
// 9 does not. A negative width never fits.
bool fitsBlock(long long position, long long width, long long size) {
    return width >= 0 && position + width <= size;
}

// The loop goes on after the end is found, so `entries` holds one element for each input entry.
// Only the first end is kept, and `placed` stays at the number of entries before it.
FieldWalk walkFields(const std::vector<YAML::Node>& entries, long long holds,
                     const std::string& where) {
    FieldWalk walk;
    bool ended = false;
    long long position = 0;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const std::string at = describeField(where, index);
        std::string error;
        const PlacedEntry placed = place(entries[index], index, position, at, error);
        if (!ended) {
            std::optional<WalkEnd> end;
            if (!error.empty()) {
                end = WalkEnd{WalkEnd::Kind::Error, error};
            } else {
                end = decodingEnd(entries[index], at, placed, holds);
            }
            if (end) {
                walk.end = *end;
                ended = true;
            } else {
                walk.placed = index + 1;
            }
        }
        // With a uint16, a uint32 and another uint16, the positions are 0, 1 and 3. A mapped sum
        // does not advance, so the entry after it starts on the same register.
        if (placed.measured() && placed.span.advances) {
            position += *placed.width;
        }
        walk.entries.push_back(placed);
    }
    return walk;
}

ScaleSources scaleSourcesOf(const std::vector<YAML::Node>& entries, const FieldWalk& walk,
                            const std::string& where) {
    ScaleSources sources;
    for (std::size_t index = 0; index < walk.placed; ++index) {
        const PlacedEntry& placed = walk.entries[index];
        // Unmapped entries have a null type, so a skipped sunssf register cannot serve as a scale
        // source.
        if (placed.span.type == nullptr || !placed.span.type->scaleSource) {
            continue;
        }
        try {
            for (auto& name :
                 fieldNames(entries[placed.index], describeField(where, placed.index))) {
                sources.named.emplace_back(std::move(name), placed);
            }
        } catch (const CatalogueError& e) {
            sources.failure = e.what();
            return sources;
        }
    }
    // An end that is only a console line is no failure here: the sources before it remain usable.
    if (walk.end.kind == WalkEnd::Kind::Error) {
        sources.failure = walk.end.text;
    }
    return sources;
}

// An entry without a scale factor, or whose name does not read, returns at once with `failure`
// empty; `name` tells the two apart.
ScaleRef resolveScale(const std::vector<YAML::Node>& entries, const ScaleSources& sources,
                      const YAML::Node& entry, const std::string& referrer) {
    ScaleRef ref;
    ref.name = keyed([&] { return fieldScaleFactor(entry, referrer); });
    if (!ref.name.ok() || !ref.name.get()) {
        return ref;
    }
    const std::string& name = *ref.name.get();
    // A failed search fails every reference, even to a name gathered before the failure.
    if (!sources.failure.empty()) {
        ref.lookup = ScaleRef::Lookup::Failed;
        ref.failure = sources.failure;
        return ref;
    }
    const PlacedEntry* found = findScaleSource(sources, name);
    if (found == nullptr) {
        ref.lookup = ScaleRef::Lookup::NotFound;
        ref.failure = text::kUnknownScaleFactor + referrer + " names \"" + name +
                      "\", which is no sunssf or int16 field of its block";
        return ref;
    }
    ref.lookup = ScaleRef::Lookup::Found;
    ref.position = found->position;
    ref.source = keyed([&] {
        const YAML::Node& field = entries[found->index];
        ScaleReading reading;
        // The lookup finds a row, because scale sources are exact table types and never sums.
        reading.type = findFieldType(fieldType(field, referrer));
        reading.layout = fieldWordLayout(field, referrer);
        reading.invalid = fieldInvalidValues(field, referrer);
        return reading;
    });
    return ref;
}

// Searching from the back makes the last field win when names repeat: with "sf" at positions 4 and
// 9, the one at 9 is used. The pointer leads into `sources` and is valid only while that list is
// unchanged.
const PlacedEntry* findScaleSource(const ScaleSources& sources, const std::string& name) {
    const auto found = std::find_if(sources.named.rbegin(), sources.named.rend(),
                                    [&](const auto& source) { return source.first == name; });
    return found == sources.named.rend() ? nullptr : &found->second;
}

}  // namespace vantrel::catalogue
