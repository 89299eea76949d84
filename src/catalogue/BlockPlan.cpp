/*
 * Turns the YAML of a register block into plain values ahead of any request, and reads scale
 * exponents from a register word by means of such values. planList runs planBlock on each block,
 * and planBlock wraps buildPlan, which checks the block's bounds and register type before it walks
 * the fields. For each placed entry the walk asks one Planning object for a FieldPlan, and that
 * object keeps the block's scale sources between entries. One entry that cannot be planned costs
 * the whole block its plan.
 */
#include "catalogue/BlockPlan.h"

#include "catalogue/BlockLayout.h"

#include <algorithm>

namespace vantrel::catalogue {
namespace {

// Where the block reports itself: the scale sources are found once, and only for a block that
// has a "scaleFactor".
class Planning {
  public:
    Planning(const YAML::Node& fields, long long holds, const std::string& where)
        : fields_(fields), holds_(holds), where_(where) {}

    // Reads the keys that decoding the entry would read; false where it would report.
    bool plan(const FieldType& type, long long position, long long width, const YAML::Node& entry,
              const std::string& at, FieldPlan& field) {
        field.type = &type;
        field.position = position;
        field.width = width;
        field.names = fieldNames(entry, at);
        // The order matters: an entry without names or of a text type returns before its other
        // keys are read, so a value in them that does not convert does not cost the block its
        // plan.
        if (field.names.empty() || type.encoding == Encoding::Text) {
            return true;
        }
        if (type.encoding == Encoding::PackedText) {
            field.layout = fieldWordLayout(entry, at);
            return true;
        }
        // A plain field keeps the default layout and takes only its gain from the entry; the
        // invalid values, scale and offset below are read for the rest.
        field.plain = type.original && !hasValueKeys(entry);
        if (!field.plain) {
            field.layout = fieldWordLayout(entry, at);
        }
        if (type.original) {
            readOriginalGain(type, entry, at, field);
        }
        if (field.plain) {
            return true;
        }
        field.invalid = fieldInvalidValues(entry, at);
        if (!type.original) {
            field.gainOrOne = fieldGainOrOne(entry, at);
        }
        if (const auto name = fieldScaleFactor(entry, at)) {
            if (!planScale(*name, at, field)) {
                return false;
            }
        }
        field.offset = fieldOffset(entry, at);
        return true;
    }

  private:
    // The 32-bit original type reads its gain in double precision, the others in single.
    static void readOriginalGain(const FieldType& type, const YAML::Node& entry,
                                 const std::string& at, FieldPlan& field) {
        if (type.encoding == Encoding::Unsigned && type.width == 2) {
            field.gainDouble = fieldGainDouble(entry, at);
        } else {
            field.gain = fieldGain(entry, at);
        }
    }

    bool planScale(const std::string& name, const std::string& at, FieldPlan& field) {
        // A flag records the search, not the size of the list, because a block may have no sources
        // at all and would otherwise be searched again for each scaled field.
        if (!sourcesFound_) {
            sources_ = scaleSources(fields_, holds_, where_);
            sourcesFound_ = true;
        }
        // Searching from the back makes the last source win when several share a name.
        const auto found = std::find_if(sources_.rbegin(), sources_.rend(),
                                        [&](const auto& source) { return source.first == name; });
        if (found == sources_.rend()) {
            return false;
        }
        field.scale = readScalePlan(found->second.field, found->second.position, at);
        // scaleExponentOf dereferences the type without a check, so a source whose type is not
        // found must not get into a plan.
        return field.scale->type != nullptr;
    }

    // Held by reference: the node and the text must outlive this object, as buildPlan's local and
    // parameter do.
    const YAML::Node& fields_;
    const long long holds_;
    const std::string& where_;
    bool sourcesFound_ = false;
    std::vector<std::pair<std::string, ScaleSource>> sources_;
};

std::optional<BlockPlan> buildPlan(const YAML::Node& block, const std::string& where) {
    const BlockBounds bounds = blockBounds(block, where);
    const YAML::Node fields = blockFields(block, where);
    std::string kindText;
    const RegisterKind kind = blockRegisterKind(block, kindText);
    if (!blockReadProblem(bounds).empty() || kind == RegisterKind::Unknown) {
        return std::nullopt;
    }
    BlockPlan plan;
    plan.start = bounds.start;
    plan.count = static_cast<int>(bounds.count());
    plan.kind = kind;
    Planning planning(fields, plan.count, where);
    const bool complete = walkFields(fields, plan.count, where, [&](const PlacedField& placed) {
        // An entry without a type adds nothing to the plan, but the walk goes on.
        if (placed.span.type == nullptr) {
            return true;
        }
        FieldPlan field;
        if (!planning.plan(*placed.span.type, placed.position, placed.width, placed.entry,
                           placed.where, field)) {
            return false;
        }
        if (!field.names.empty()) {
            plan.fields.push_back(std::move(field));
        }
        return true;
    });
    if (!complete) {
        return std::nullopt;
    }
    return plan;
}

}  // namespace

std::optional<BlockPlan> planBlock(const YAML::Node& block, const std::string& where) {
    try {
        return buildPlan(block, where);
    } catch (...) {
        // Whatever fails here fails the request the same way, which reports it.
        return std::nullopt;
    }
}

ListPlan planList(const YAML::Node& list, const std::string& listName) {
    ListPlan plans;
    try {
        const YAML::Node blocks = dataPointBlocks(list, listName);
        for (std::size_t index = 0; index < blocks.size(); ++index) {
            // A block that fails still takes its slot as an empty optional, which keeps the plans
            // index for index with the blocks.
            plans.push_back(planBlock(blocks[index], describeBlock(listName, index)));
        }
    } catch (...) {
        return {};  // a list without readable blocks fails every request, which reports it
    }
    return plans;
}

ScalePlan readScalePlan(const YAML::Node& source, long long position, const std::string& where) {
    ScalePlan plan;
    plan.position = position;
    // The type may come back null; the caller has to test it before the plan is used.
    plan.type = findFieldType(fieldType(source, where));
    plan.layout = fieldWordLayout(source, where);
    plan.invalid = fieldInvalidValues(source, where);
    return plan;
}

bool listedInvalid(const std::vector<uint64_t>& invalid, uint64_t raw) {
    return std::find(invalid.begin(), invalid.end(), raw) != invalid.end();
}

std::optional<int> scaleExponentOf(const ScalePlan& source, uint16_t word) {
    // The source's layout is applied first, so the sentinel and the invalid values are compared
    // with the raw value, not with the word as received or the number it stands for. For example,
    // a raw value that reads as the number 10 is returned, while one that reads as 11 gives
    // nothing.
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

}  // namespace vantrel::catalogue
