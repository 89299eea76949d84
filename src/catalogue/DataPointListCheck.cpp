#include "catalogue/DataPointListCheck.h"

#include "catalogue/DataPointList.h"

#include <cmath>

namespace vantrel::catalogue::check {
namespace {

// The register position of a walk through a block's fields.
struct RegisterWalk {
    std::optional<long long> holds;  // registers of the block, when its bounds are sound
    long long position = 0;
    bool known = true;  // false after an entry whose width cannot be told
    bool overrunReported = false;
    bool exportLimitSeen = false;
};

// The registers an entry reads from the position, and how far it moves the position.
struct Span {
    long long reads = 0;
    long long advance = 0;
};

std::optional<Span> quantitySpan(Report& report, const YAML::Node& field,
                                 const std::string& where) {
    const auto quantity = keyAs<int>(report, field, "quantity", where, kInteger);
    if (!quantity) {
        return std::nullopt;
    }
    if (*quantity < 0) {
        report.error(field["quantity"], where + ": \"quantity\" is negative");
        return std::nullopt;
    }
    return Span{*quantity, *quantity};
}

std::optional<Span> sumSpan(Report& report, const YAML::Node& field, const std::string& where) {
    const YAML::Node address = field["address"];
    if (!address.IsDefined()) {
        report.error(field, where + ": \"address\" is missing; a sum lists one entry per " +
                                "summed register");
        return std::nullopt;
    }
    if (!address.IsSequence()) {
        report.error(address, where + ": \"address\" is " + shown(address) +
                                  ", not a list with one entry per summed register");
        return std::nullopt;
    }
    return Span{static_cast<long long>(address.size()), 0};
}

// The registers of an entry as decoding lays them out (the field type table says how).
std::optional<Span> entrySpan(Report& report, const YAML::Node& field, const std::string& type,
                              bool mapped, const std::string& where) {
    const FieldSpan span = fieldSpan(type, mapped);
    if (!span.known) {
        const std::string known =
            mapped ? "a mapped field is " + fieldTypeNames(false)
                   : "an unmapped field is string, packedString, a type with 16 or 32 in it, "
                     "or one of " +
                         fieldTypeNames(false);
        report.error(field["type"], where + ": type \"" + type + "\" is unknown; " + known);
        return std::nullopt;
    }
    switch (span.from) {
        case FieldSpan::From::Quantity:
            return quantitySpan(report, field, where);
        case FieldSpan::From::Summed:
            return sumSpan(report, field, where);
        case FieldSpan::From::Fixed:
            break;
    }
    return Span{span.width, span.width};
}

void advance(Report& report, const YAML::Node& field, const std::optional<Span>& span,
             const std::string& where, RegisterWalk& walk) {
    if (!span || !walk.known) {
        walk.known = false;
        return;
    }
    const long long needed = walk.position + span->reads;
    if (walk.holds && needed > *walk.holds && !walk.overrunReported) {
        report.error(field, where + ": the fields use " + std::to_string(needed) +
                                " registers up to here, but the block holds " +
                                std::to_string(*walk.holds));
        walk.overrunReported = true;
    }
    walk.position += span->advance;
}

void checkNames(Report& report, const YAML::Node& mapping, const std::string& where,
                std::size_t& count) {
    const YAML::Node names = mapping["names"];
    if (!names.IsDefined() || names.IsNull()) {
        return;
    }
    if (!names.IsSequence()) {
        report.error(names, where + ": \"names\" is " + shown(names) + ", not a list of texts");
        return;
    }
    for (const auto& name : names) {
        if (!name.IsScalar()) {
            report.error(name, where + ": a name is " + shown(name) + ", not a text");
        }
    }
    count = names.size();
}

// The entry the export limit command writes: it needs all four keys, a type it can write,
// a unit it can convert to, and a gain it can divide by.
void checkExportLimit(Report& report, const YAML::Node& field,
                      const std::optional<std::string>& type, const std::string& where,
                      RegisterWalk& walk) {
    if (walk.exportLimitSeen) {
        report.warning(field, where + ": a second export limit entry in this block is never " +
                                  "written; only the first of a block is");
        return;
    }
    walk.exportLimitSeen = true;
    const std::string what = where + " (export limit)";
    const auto address = keyAs<int>(report, field, "address", what, kInteger);
    if (address && (*address < 0 || *address > 0xFFFF)) {
        report.error(field["address"], what + ": \"address\" is outside 0 to 65535");
    }
    if (type && *type != "uint16" && *type != "uint32") {
        report.error(field["type"],
                     what + ": type \"" + *type + "\" cannot be written; " + "uint16 or uint32");
    }
    const auto unit = keyAs<std::string>(report, field, "unit", what, kText);
    if (unit && *unit != "percent" && *unit != "W") {
        report.error(field["unit"], what + ": unit \"" + *unit + "\" is neither percent nor W");
    }
    const auto gain = keyAs<double>(report, field, "gain", what, kReal);
    if (gain && (*gain == 0 || !std::isfinite(*gain))) {
        report.error(field["gain"],
                     what + ": a gain of " + field["gain"].Scalar() + " gives no register value");
    }
}

// The first "write: exportLimit" entry of a block is the one the export limit command writes.
bool isWrittenLimit(const YAML::Node& mapping, const RegisterWalk& walk) {
    const YAML::Node write = mapping["write"];
    return write.IsDefined() && write.IsScalar() && write.Scalar() == "exportLimit" &&
           !walk.exportLimitSeen;
}

void checkMapping(Report& report, const YAML::Node& field, const std::optional<std::string>& type,
                  const std::string& where, RegisterWalk& walk) {
    const YAML::Node mapping = field["mapping"];
    if (!mapping.IsMap()) {
        report.error(mapping, where + ": \"mapping\" is " + shown(mapping) + ", not a mapping");
        return;
    }
    std::size_t names = 0;
    checkNames(report, mapping, where, names);
    const bool writtenLimit = isWrittenLimit(mapping, walk);
    // The export limit check reads "gain" too; one missing gain is one finding.
    const FieldType* known = type ? fieldSpan(*type, true).type : nullptr;
    if (names > 0 && known && known->numeric() && known->original && !writtenLimit) {
        keyAs<float>(report, field, "gain", where, kReal);
    }
    const YAML::Node write = mapping["write"];
    if (!write.IsDefined()) {
        return;
    }
    if (!write.IsScalar()) {
        report.error(write, where + ": \"write\" is " + shown(write) + ", not a text");
    } else if (write.Scalar() == "exportLimit") {
        checkExportLimit(report, field, type, where, walk);
    }
}

void checkField(Report& report, const YAML::Node& field, const std::string& where,
                RegisterWalk& walk) {
    if (!field.IsMap()) {
        report.error(field, where + " is " + shown(field) + ", not a mapping");
        walk.known = false;
        return;
    }
    const auto type = keyAs<std::string>(report, field, "type", where, kText);
    const bool mapped = field["mapping"].IsDefined();
    std::optional<Span> span;
    if (type) {
        span = entrySpan(report, field, *type, mapped, where);
    }
    advance(report, field, span, where, walk);
    if (mapped) {
        checkMapping(report, field, type, where, walk);
    }
}

// The registers of a block are read in one request: 1 to 125 of them.
std::optional<long long> blockSize(Report& report, const YAML::Node& block,
                                   const std::string& where) {
    const auto start = keyAs<int>(report, block, "start", where, kInteger);
    const auto end = keyAs<int>(report, block, "end", where, kInteger);
    if (!start || !end) {
        return std::nullopt;
    }
    const long long count = static_cast<long long>(*end) - *start;
    if (count <= 0) {
        report.error(block["end"], where + ": \"end\" " + std::to_string(*end) +
                                       " is not greater than \"start\" " + std::to_string(*start) +
                                       ", so nothing can be read");
        return std::nullopt;
    }
    if (count > kMaxReadRegisters) {
        report.error(block, where + " spans " + std::to_string(count) +
                                " registers, more than the " + std::to_string(kMaxReadRegisters) +
                                " that one request reads");
        return std::nullopt;
    }
    return count;
}

void checkBlock(Report& report, const YAML::Node& block, const std::string& where) {
    if (!block.IsMap()) {
        report.error(block, where + " is " + shown(block) + ", not a mapping");
        return;
    }
    RegisterWalk walk;
    walk.holds = blockSize(report, block, where);
    const YAML::Node fields = block["fields"];
    if (!fields.IsDefined()) {
        report.error(block, where + ": \"fields\" is missing");
        return;
    }
    if (!fields.IsSequence()) {
        report.error(fields, where + ": \"fields\" is " + shown(fields) + ", not a list");
        return;
    }
    std::size_t index = 0;
    for (const auto& field : fields) {
        checkField(report, field, describeField(where, index++), walk);
    }
}

}  // namespace

void checkDataPointList(Report& report, const YAML::Node& list, const std::string& name) {
    const std::string where = describeList(name);
    if (!list.IsMap()) {
        report.error(list, where + " is " + shown(list) + ", not a mapping with \"DataPoints\"");
        return;
    }
    const YAML::Node blocks = list["DataPoints"];
    if (!blocks.IsDefined()) {
        report.error(list, where + ": \"DataPoints\" is missing");
        return;
    }
    if (!blocks.IsSequence()) {
        report.error(blocks, where + ": \"DataPoints\" is " + shown(blocks) + ", not a list");
        return;
    }
    if (blocks.size() == 0) {
        report.warning(blocks, where + ": \"DataPoints\" is empty, so there is nothing to read");
    }
    std::size_t index = 0;
    for (const auto& block : blocks) {
        checkBlock(report, block, describeBlock(name, index++));
    }
}

}  // namespace vantrel::catalogue::check
