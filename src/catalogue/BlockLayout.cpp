/*
 * Sizes field entries and resolves the scale factors that other fields name. scaleSources collects
 * name and position pairs in walk order, findScaleSource searches them from the end, and
 * scaleExponent turns a source's register word into an exponent.
 */
#include "catalogue/BlockLayout.h"

#include "catalogue/BlockPlan.h"
#include "catalogue/DataPointList.h"

#include <algorithm>

namespace vantrel::catalogue {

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

std::vector<std::pair<std::string, ScaleSource>> scaleSources(const YAML::Node& fields,
                                                              long long holds,
                                                              const std::string& where) {
    std::vector<std::pair<std::string, ScaleSource>> sources;
    walkFields(fields, holds, where, [&](const PlacedField& field) {
        if (field.span.type != nullptr && field.span.type->scaleSource) {
            for (const auto& name : fieldNames(field.entry, field.where)) {
                // Copying a YAML::Node copies a handle to shared data, so the source outlives the
                // entry reference, which is valid only during the visit.
                sources.emplace_back(name, ScaleSource{field.entry, field.position});
            }
        }
        // Entries that are no scale source must continue the walk too, or later sources would be
        // lost.
        return true;
    });
    return sources;
}

bool fitsBlock(long long position, long long width, long long size) {
    // With size 10, width 2 at position 8 fits and width 3 does not. A negative width would pass
    // the sum test alone and move later fields backwards.
    return width >= 0 && position + width <= size;
}

std::optional<ScaleSource> findScaleSource(const YAML::Node& fields, const std::string& name,
                                           long long holds, const std::string& where) {
    const auto sources = scaleSources(fields, holds, where);
    // Searching in reverse makes the last duplicate win: for A at 0, B at 1 and A at 5, "A" gives
    // position 5.
    const auto found = std::find_if(sources.rbegin(), sources.rend(),
                                    [&](const auto& source) { return source.first == name; });
    if (found == sources.rend()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<int> scaleExponent(const YAML::Node& source, uint16_t word,
                                 const std::string& where) {
    return scaleExponentOf(readScalePlan(source, 0, where), word);
}

}  // namespace vantrel::catalogue
