#include "catalogue/FieldWalk.h"

#include "catalogue/DataPointList.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"

#include <algorithm>

namespace vantrel::catalogue {
namespace {

// The registers an entry reads: its span resolved against its "quantity" or "address".
long long spanWidth(const FieldSpan& span, const YAML::Node& field, const std::string& where) {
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

// Places one entry at `position`; false, with the walk's end set, where the walk ends.
bool place(const YAML::Node& entry, std::size_t index, long long holds, long long position,
           const std::string& where, FieldWalk& walk) {
    const std::string at = describeField(where, index);
    const std::string type = fieldType(entry, at);
    const FieldSpan span = fieldSpan(type, isMapped(entry));
    if (!span.known) {
        walk.end = WalkEnd{WalkEnd::Kind::ConsoleLine, text::kUnknownType + type};
        return false;
    }
    const long long width = spanWidth(span, entry, at);
    if (!fitsBlock(position, width, holds)) {
        walk.end =
            WalkEnd{WalkEnd::Kind::ConsoleLine, outsideLine(at, type, width, position, holds)};
        return false;
    }
    walk.placed.push_back(PlacedEntry{index, span, width, position});
    return true;
}

}  // namespace

bool fitsBlock(long long position, long long width, long long size) {
    return width >= 0 && position + width <= size;
}

FieldWalk walkFields(const std::vector<YAML::Node>& entries, long long holds,
                     const std::string& where) {
    FieldWalk walk;
    long long position = 0;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        try {
            if (!place(entries[index], index, holds, position, where, walk)) {
                return walk;
            }
        } catch (const CatalogueError& e) {
            walk.end = WalkEnd{WalkEnd::Kind::Error, e.what()};
            return walk;
        }
        const PlacedEntry& placed = walk.placed.back();
        if (placed.span.advances) {
            position += placed.width;
        }
    }
    return walk;
}

ScaleSources scaleSourcesOf(const std::vector<YAML::Node>& entries, const FieldWalk& walk,
                            const std::string& where) {
    ScaleSources sources;
    for (const PlacedEntry& placed : walk.placed) {
        if (placed.span.type == nullptr || !placed.span.type->scaleSource) {
            continue;
        }
        try {
            for (auto& name : fieldNames(entries[placed.index], describeField(where, placed.index))) {
                sources.named.emplace_back(std::move(name), placed);
            }
        } catch (const CatalogueError& e) {
            sources.failure = e.what();
            return sources;
        }
    }
    if (walk.end.kind == WalkEnd::Kind::Error) {
        sources.failure = walk.end.text;
    }
    return sources;
}

ScaleRef resolveScale(const std::vector<YAML::Node>& entries, const ScaleSources& sources,
                      const YAML::Node& entry, const std::string& referrer) {
    ScaleRef ref;
    ref.name = keyed([&] { return fieldScaleFactor(entry, referrer); });
    if (!ref.name.ok() || !ref.name.get()) {
        return ref;
    }
    const std::string& name = *ref.name.get();
    if (!sources.failure.empty()) {
        ref.lookup = ScaleRef::Lookup::Failed;
        ref.failure = sources.failure;
        return ref;
    }
    const auto found = std::find_if(sources.named.rbegin(), sources.named.rend(),
                                    [&](const auto& source) { return source.first == name; });
    if (found == sources.named.rend()) {
        ref.lookup = ScaleRef::Lookup::NotFound;
        ref.failure = text::kUnknownScaleFactor + referrer + " names \"" + name +
                      "\", which is no sunssf or int16 field of its block";
        return ref;
    }
    ref.lookup = ScaleRef::Lookup::Found;
    const PlacedEntry& source = found->second;
    ref.source = keyed([&] {
        const YAML::Node& field = entries[source.index];
        ScaleReading reading;
        reading.position = source.position;
        reading.type = findFieldType(fieldType(field, referrer));
        reading.layout = fieldWordLayout(field, referrer);
        reading.invalid = fieldInvalidValues(field, referrer);
        return reading;
    });
    return ref;
}

std::optional<int> exponentOf(const ScaleReading& source, uint16_t word) {
    const uint64_t raw = rawValueOf(&word, 1, source.layout);
    if (raw == 0x8000 || listedInvalid(source.invalid, raw)) {
        return std::nullopt;
    }
    const auto exponent = static_cast<int>(numberOf(*source.type, raw));
    if (exponent < kMinScaleExponent || exponent > kMaxScaleExponent) {
        return std::nullopt;
    }
    return exponent;
}

bool listedInvalid(const std::vector<uint64_t>& invalid, uint64_t raw) {
    return std::find(invalid.begin(), invalid.end(), raw) != invalid.end();
}

}  // namespace vantrel::catalogue
