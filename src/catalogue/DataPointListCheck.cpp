#include "catalogue/DataPointListCheck.h"

#include "catalogue/DataPointList.h"
#include "catalogue/FieldWalk.h"
#include "catalogue/LimitSettingsCheck.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace vantrel::catalogue::check {
namespace {

// The register position of a walk through a block's fields.
struct RegisterWalk {
    std::optional<long long> holds;  // registers of the block, when its bounds are sound
    // The fields as decoding places them. After an entry whose width cannot be told (reported
    // where it stands), the positions count the registers of the entries that can be
    // measured: no entry takes fewer than none, so an overrun that these alone make is certain.
    FieldWalk fields;
    std::optional<ScaleSources> sources;  // what a "scaleFactor" reads, when the bounds are sound
    bool unmeasured = false;              // an entry whose width cannot be told came before
    bool overrunReported = false;
    bool exportLimitSeen = false;
    bool enableSeen = false;
    bool revertSeen = false;
    // The enable and revert time entries, which are only written beside an export limit.
    std::vector<std::pair<YAML::Node, std::string>> settings;
    // The type of every mapped field of the block by each of its names (the last one wins, as
    // in the decoded values), for the "scaleFactor" entries that name them.
    std::map<std::string, std::string> namedTypes;
    // The block's "model" and "start", and where the entry being checked is.
    std::optional<int> model;
    std::optional<long long> start;
    WritePlace place;
    // The names of the mapped fields of every block of the list, for a "scaleFactor" that
    // names one of another block.
    const std::vector<std::map<std::string, std::string>>* listNames = nullptr;
};

// What makes an entry's width untold, reported where it stands: a "quantity" that is missing,
// does not convert or is negative.
void checkQuantity(Report& report, const YAML::Node& field, const std::string& where) {
    const auto quantity = keyAs<int>(report, field, "quantity", where, kInteger);
    if (quantity && *quantity < 0) {
        report.error(field["quantity"], where + ": \"quantity\" is negative");
    }
}

// A sum's "address": one entry per summed register.
void checkSumAddress(Report& report, const YAML::Node& field, const std::string& where) {
    const YAML::Node address = field["address"];
    if (!address.IsDefined()) {
        report.error(field, where + ": \"address\" is missing; a sum lists one entry per " +
                                "summed register");
    } else if (!address.IsSequence()) {
        report.error(address, where + ": \"address\" is " + shown(address) +
                                  ", not a list with one entry per summed register");
    }
}

// The keys that give an entry its width (the field type table says which); the walk of the
// block measures it.
void checkWidth(Report& report, const YAML::Node& field, const std::string& type, bool mapped,
                const std::string& where) {
    const FieldSpan span = fieldSpan(type, mapped);
    if (!span.known) {
        const std::string known =
            mapped ? "a mapped field is " + fieldTypeNames(false)
                   : "an unmapped field is string, packedString, a type with 16 or 32 in it, "
                     "or one of " +
                         fieldTypeNames(false);
        report.error(field["type"], where + ": type \"" + type + "\" is unknown; " + known);
        return;
    }
    switch (span.from) {
        case FieldSpan::From::Quantity:
            checkQuantity(report, field, where);
            break;
        case FieldSpan::From::Summed:
            checkSumAddress(report, field, where);
            break;
        case FieldSpan::From::Fixed:
            break;
    }
}

void advance(Report& report, const YAML::Node& field, const PlacedEntry& placed,
             const std::string& where, RegisterWalk& walk) {
    if (!placed.measured()) {
        walk.unmeasured = true;
        return;
    }
    const long long needed = placed.position + *placed.width;
    if (walk.holds && needed > *walk.holds && !walk.overrunReported) {
        const std::string uses = walk.unmeasured ? "at least " + std::to_string(needed) +
                                                       " registers up to here (without the "
                                                       "entry whose width cannot be told)"
                                                 : std::to_string(needed) + " registers up to here";
        report.error(field, where + ": the fields use " + uses + ", but the block holds " +
                                std::to_string(*walk.holds));
        walk.overrunReported = true;
    }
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
    checkWriteAddress(report, field, what, walk.place);
    const FieldType* written = type ? findFieldType(*type) : nullptr;
    if (type && (written == nullptr || !written->writable)) {
        report.error(field["type"],
                     what + ": type \"" + *type + "\" cannot be written; " + fieldTypeNames(true));
    }
    const auto unit = keyAs<std::string>(report, field, "unit", what, kText);
    if (unit && !isLimitUnit(*unit)) {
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
    return write.IsDefined() && write.IsScalar() && write.Scalar() == kExportLimitMark &&
           !walk.exportLimitSeen;
}

// An enable or revert time entry: only the first of each kind in a block is written.
void checkSetting(Report& report, const YAML::Node& field, const std::optional<std::string>& type,
                  const std::string& where, bool gainChecked, bool& seen, RegisterWalk& walk) {
    const std::string mark = field["mapping"]["write"].Scalar();
    if (seen) {
        report.warning(field, where + ": a second \"" + mark + "\" entry in this block is " +
                                  "never written; only the first of a block is");
        return;
    }
    seen = true;
    walk.settings.emplace_back(field, where + ": \"write: " + mark + "\"");
    if (mark == kExportLimitEnableMark) {
        checkEnableEntry(report, field, type, where, walk.place);
    } else {
        checkRevertEntry(report, field, type, where, gainChecked, walk.place);
    }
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
    const bool gainChecked =
        names > 0 && known && known->numeric() && known->original && !writtenLimit;
    if (gainChecked) {
        keyAs<float>(report, field, "gain", where, kReal);
    }
    const YAML::Node write = mapping["write"];
    if (!write.IsDefined()) {
        return;
    }
    if (!write.IsScalar()) {
        report.error(write, where + ": \"write\" is " + shown(write) + ", not a text");
    } else if (write.Scalar() == kExportLimitMark) {
        checkExportLimit(report, field, type, where, walk);
    } else if (write.Scalar() == kExportLimitEnableMark) {
        checkSetting(report, field, type, where, gainChecked, walk.enableSeen, walk);
    } else if (write.Scalar() == kExportLimitRevertMark) {
        checkSetting(report, field, type, where, gainChecked, walk.revertSeen, walk);
    }
}

// "verify" reads the export limit register back; on any other entry it would do nothing.
void checkVerify(Report& report, const YAML::Node& field, bool writtenLimit,
                 const std::string& where) {
    const YAML::Node verify = field["verify"];
    if (!verify.IsDefined()) {
        return;
    }
    const auto value = scalarAs<bool>(verify);
    if (!value) {
        report.error(verify, where + ": \"verify\" is " + shown(verify) + ", not " + kBoolean);
    } else if (*value && !writtenLimit) {
        report.error(verify, where +
                                 ": \"verify\" is only for the export limit entry (the "
                                 "first \"write: exportLimit\" of its block); this one is "
                                 "never read back");
    }
}

// "wordOrder" and "byteOrder": "big" or "little".
void checkOrder(Report& report, const YAML::Node& field, const char* key,
                const std::string& where) {
    const YAML::Node value = field[key];
    if (value.IsDefined() &&
        !(value.IsScalar() && (value.Scalar() == "big" || value.Scalar() == "little"))) {
        report.error(value,
                     where + ": \"" + key + "\" is " + shown(value) + ", neither big nor little");
    }
}

// A negative raw value as the field's registers hold it: "write 0x8000 (32768)" for -32768 in
// one register; the width of one register when the type is not known.
std::string unsignedForm(long long negative, const FieldType* type) {
    const int bits = 16 * (type != nullptr && type->width > 0 ? type->width : 1);
    if (bits < 64 && negative < -(1LL << (bits - 1))) {
        return "it is below the field's signed range too";
    }
    const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    const uint64_t raw = static_cast<uint64_t>(negative) & mask;
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(raw));
    return "write " + std::string(hex) + " (" + std::to_string(raw) + ")";
}

// Each "invalidValue" entry is a raw value of the field's width.
void checkInvalidValue(Report& report, const YAML::Node& value, const FieldType* type,
                       const std::string& where) {
    const auto raw = scalarAs<uint64_t>(value);
    const auto negative = raw ? std::nullopt : scalarAs<long long>(value);
    if (negative && *negative < 0) {
        report.error(value,
                     where + ": \"invalidValue\" " + value.Scalar() +
                         " is negative; raw values are unsigned: " + unsignedForm(*negative, type));
    } else if (!raw) {
        report.error(value, where + ": \"invalidValue\" holds " + shown(value) +
                                ", not an unsigned integer");
    } else if (type != nullptr && *raw > type->maxRaw()) {
        report.error(value, where + ": \"invalidValue\" " + value.Scalar() + " is wider than " +
                                "the field, whose raw values end at " +
                                std::to_string(type->maxRaw()));
    }
}

void checkInvalidValues(Report& report, const YAML::Node& field, const FieldType* type,
                        const std::string& where) {
    const YAML::Node values = field["invalidValue"];
    if (!values.IsDefined()) {
        return;
    }
    if (type != nullptr && !type->numeric()) {
        report.error(values, where + ": \"invalidValue\" has no meaning for a text");
        return;
    }
    if (!values.IsSequence()) {
        checkInvalidValue(report, values, type, where);
        return;
    }
    for (const auto& value : values) {
        checkInvalidValue(report, value, type, where);
    }
}

// The keys that change how a numeric value is read, where present.
void checkValueKeys(Report& report, const YAML::Node& field, const FieldType* type,
                    const std::string& where) {
    checkOrder(report, field, "wordOrder", where);
    checkOrder(report, field, "byteOrder", where);
    checkInvalidValues(report, field, type, where);
    if (field["offset"].IsDefined()) {
        keyAs<double>(report, field, "offset", where, kReal);
    }
    const bool newType = type != nullptr && !type->original;
    if (newType && type->numeric() && field["gain"].IsDefined()) {
        keyAs<double>(report, field, "gain", where, kReal);
    }
}

// "; it is a field of block N, ..." when another block of the list has a field of that name.
std::string otherBlockWith(const RegisterWalk& walk, const std::string& name) {
    if (walk.listNames == nullptr) {
        return {};
    }
    for (std::size_t index = 0; index < walk.listNames->size(); ++index) {
        if ((*walk.listNames)[index].count(name) != 0) {
            return "; it is a field of block " + std::to_string(index) +
                   ", and the exponent is only taken from the block read with the value";
        }
    }
    return {};
}

// A "scaleFactor" names a sunssf or int16 field of the same block, before or after this one.
void checkScaleFactor(Report& report, const YAML::Node& field, const std::string& where,
                      const RegisterWalk& walk) {
    const auto name = keyAs<std::string>(report, field, "scaleFactor", where, kText);
    if (!name) {
        return;
    }
    // The field a request reads the exponent from, found as the request finds it.
    const bool searched = walk.sources && walk.sources->failure.empty();
    if (searched && findScaleSource(*walk.sources, *name) != nullptr) {
        return;
    }
    const auto named = walk.namedTypes.find(*name);
    if (named == walk.namedTypes.end()) {
        report.error(field["scaleFactor"], where + ": \"scaleFactor\" names \"" + *name +
                                               "\", which no field of the block has" +
                                               otherBlockWith(walk, *name));
        return;
    }
    const FieldType* type = findFieldType(named->second);
    if (type == nullptr || !type->scaleSource) {
        report.error(field["scaleFactor"], where + ": \"scaleFactor\" names \"" + *name +
                                               "\", a field of type \"" + named->second +
                                               "\"; a scale factor is a sunssf or int16 field");
    } else if (searched) {
        report.error(field["scaleFactor"], where + ": \"scaleFactor\" names \"" + *name +
                                               "\", a field after the one where decoding of the "
                                               "block ends, so it is never read");
    }
}

void checkField(Report& report, const YAML::Node& field, const PlacedEntry& placed,
                const std::string& where, RegisterWalk& walk) {
    if (!field.IsMap()) {
        report.error(field, where + " is " + shown(field) + ", not a mapping");
        advance(report, field, placed, where, walk);
        return;
    }
    const auto type = keyAs<std::string>(report, field, "type", where, kText);
    const bool mapped = field["mapping"].IsDefined();
    if (type) {
        checkWidth(report, field, *type, mapped, where);
    }
    advance(report, field, placed, where, walk);
    const FieldType* known = placed.measured() ? placed.span.type : nullptr;
    checkValueKeys(report, field, known, where);
    if (field["scaleFactor"].IsDefined()) {
        checkScaleFactor(report, field, where, walk);
    }
    const YAML::Node mapping = field["mapping"];
    const bool writtenLimit = mapped && mapping.IsMap() && isWrittenLimit(mapping, walk);
    walk.place.model = walk.model;
    walk.place.fromPosition.reset();
    if (walk.start && placed.measured() && !walk.unmeasured) {
        walk.place.fromPosition = *walk.start + placed.position;
    }
    if (mapped) {
        checkMapping(report, field, type, where, walk);
    }
    checkVerify(report, field, writtenLimit, where);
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
    // Too many for one request, the block still has its bounds, and fields past them are a
    // defect of their own.
    if (count > kMaxReadRegisters) {
        report.error(block, where + " spans " + std::to_string(count) +
                                " registers, more than the " + std::to_string(kMaxReadRegisters) +
                                " that one request reads");
    }
    return count;
}

// The type text of each mapped field by its names, quietly: the walk reports bad entries.
std::map<std::string, std::string> namedTypes(const YAML::Node& fields) {
    std::map<std::string, std::string> types;
    for (const auto& field : fields) {
        const YAML::Node mapping = field.IsMap() ? field["mapping"] : YAML::Node();
        const auto type = field.IsMap() ? scalarAs<std::string>(field["type"]) : std::nullopt;
        if (!type || !mapping.IsDefined() || !mapping.IsMap() || !mapping["names"].IsDefined() ||
            !mapping["names"].IsSequence()) {
            continue;
        }
        for (const auto& name : mapping["names"]) {
            if (name.IsScalar()) {
                types[name.Scalar()] = *type;
            }
        }
    }
    return types;
}

// "registerType": which read function serves the block.
void checkRegisterType(Report& report, const YAML::Node& block, const std::string& where) {
    const YAML::Node value = block["registerType"];
    if (value.IsDefined() &&
        !(value.IsScalar() && registerKind(value.Scalar()) != RegisterKind::Unknown)) {
        report.error(value, where + ": \"registerType\" is " + shown(value) +
                                ", neither holding nor input, so the block is never read");
    }
}

// "model": a SunSpec model ID that the block's registers count from.
std::optional<int> blockModelKey(Report& report, const YAML::Node& block,
                                 const std::string& where) {
    const auto model = optionalKeyAs<int>(report, block, "model", where, kInteger);
    if (model && (*model < 1 || *model > 65534)) {
        report.error(block["model"], where + ": \"model\" " + std::to_string(*model) +
                                         " is no SunSpec model ID (1 to 65534)");
        return std::nullopt;
    }
    return model;
}

void checkBlock(Report& report, const YAML::Node& block, const std::string& where,
                const std::vector<std::map<std::string, std::string>>& listNames) {
    if (!block.IsMap()) {
        report.error(block, where + " is " + shown(block) + ", not a mapping");
        return;
    }
    RegisterWalk walk;
    walk.listNames = &listNames;
    walk.model = blockModelKey(report, block, where);
    walk.start = scalarAs<int>(block["start"]);
    walk.holds = blockSize(report, block, where);
    checkRegisterType(report, block, where);
    const YAML::Node fields = block["fields"];
    if (!fields.IsDefined()) {
        report.error(block, where + ": \"fields\" is missing");
        return;
    }
    if (!fields.IsSequence()) {
        report.error(fields, where + ": \"fields\" is " + shown(fields) + ", not a list");
        return;
    }
    walk.namedTypes = namedTypes(fields);
    std::vector<YAML::Node> entries;
    for (const auto& field : fields) {
        entries.push_back(field);
    }
    walk.fields = walkFields(entries, walk.holds.value_or(0), where);
    if (walk.holds) {
        walk.sources = scaleSourcesOf(entries, walk.fields, where);
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        checkField(report, entries[index], walk.fields.entries[index], describeField(where, index),
                   walk);
    }
    if (!walk.exportLimitSeen) {
        for (const auto& [setting, what] : walk.settings) {
            report.error(setting, what + " is never written: its block has no " +
                                      "\"write: exportLimit\" entry");
        }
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
    std::vector<std::map<std::string, std::string>> listNames;
    for (const auto& block : blocks) {
        const YAML::Node fields = block.IsMap() ? block["fields"] : YAML::Node();
        listNames.push_back(fields.IsDefined() && fields.IsSequence()
                                ? namedTypes(fields)
                                : std::map<std::string, std::string>());
    }
    std::size_t index = 0;
    for (const auto& block : blocks) {
        checkBlock(report, block, describeBlock(name, index++), listNames);
    }
}

}  // namespace vantrel::catalogue::check
