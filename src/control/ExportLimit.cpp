#include "catalogue/BlockLayout.h"
#include "catalogue/CatalogueReader.h"
#include "catalogue/DataPointList.h"
#include "catalogue/DeviceService.h"
#include "common/Console.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"
#include "control/ExportLimitValue.h"
#include "link/RequestLink.h"

#include <memory>
#include <optional>
#include <stdexcept>

namespace vantrel {
namespace {

using namespace catalogue;
using control::LimitRegister;
using control::LimitWrite;

// A device gets this long to answer a write.
constexpr LinkOptions::Timeout kWriteTimeout{2, 0};
// A request carries the register address in 16 bits; libmodbus cuts a larger one down to
// another register without a word.
constexpr int kLastAddress = 65535;

// A "mapping" that is a mapping, with a "write" scalar that reads exactly "exportLimit".
// Entries of any other shape carry no mark, so they are passed over like unmarked ones.
bool isExportLimitField(const YAML::Node& field) {
    if (!field.IsMap()) {
        return false;
    }
    const YAML::Node mapping = field["mapping"];
    if (!mapping.IsDefined() || !mapping.IsMap()) {
        return false;
    }
    const YAML::Node write = mapping["write"];
    return write.IsDefined() && write.IsScalar() && write.Scalar() == kExportLimitMark;
}

// The index of the first marked entry of a block's "fields"; a block without a "fields"
// sequence has none.
std::optional<std::size_t> exportLimitFieldOf(const YAML::Node& block) {
    if (!block.IsMap()) {
        return std::nullopt;
    }
    const YAML::Node fields = block["fields"];
    if (!fields.IsDefined() || !fields.IsSequence()) {
        return std::nullopt;
    }
    for (std::size_t index = 0; index < fields.size(); ++index) {
        if (isExportLimitField(fields[index])) {
            return index;
        }
    }
    return std::nullopt;
}

int readAddress(const YAML::Node& field, const std::string& where) {
    const int address = readInt(field, "address", where);
    if (address < 0 || address > kLastAddress) {
        throw CatalogueError(where + " key \"address\": " + std::to_string(address) +
                             " is not a holding register address (0 to 65535)");
    }
    return address;
}

void report(Json::Value& result, bool written, const std::string& reason) {
    result["state"] = written ? "successful" : "failed";
    result["reason"] = reason;
}

bool send(RtuLink& link, int address, const std::vector<uint16_t>& words) {
    if (words.size() == 1) {
        return link.writeRegister(address, words.front());
    }
    return link.writeRegisters(address, words);
}

// The keys of the written entry that say what its register takes; "gain" only for the units
// that use it.
LimitRegister readLimitRegister(const YAML::Node& field, const std::string& where) {
    LimitRegister reg;
    reg.type = readText(field, "type", where);
    reg.unit = readText(field, "unit", where);
    if (isLimitUnit(reg.unit)) {
        reg.gain = readDouble(field, "gain", where);
    }
    reg.layout = fieldWordLayout(field, where);
    return reg;
}

// Whether the plan will need the register's scale: a type it can write and a unit it knows.
bool needsScale(const LimitRegister& reg) {
    const FieldType* type = findFieldType(reg.type);
    return type != nullptr && type->writable && isLimitUnit(reg.unit);
}

// Reads the exponent of the entry's "scaleFactor" register (function 0x03, one register at the
// block's "start" plus the factor's position) into `reg`. The reason it cannot, or nothing.
std::optional<std::string> readScale(RtuLink& link, const YAML::Node& block,
                                     const YAML::Node& field, const std::string& where,
                                     LimitRegister& reg) {
    const std::optional<std::string> name = fieldScaleFactor(field, where);
    if (!name) {
        return std::nullopt;
    }
    const BlockBounds bounds = blockBounds(block, where);
    const YAML::Node fields = block["fields"];
    const auto source = findScaleSource(fields, *name, bounds.count(), where);
    if (!source) {
        console::err(text::kUnknownScaleFactor + where + " names \"" + *name +
                     "\", which is no sunssf or int16 field of its block");
        return "scale factor \"" + *name + "\" is no sunssf or int16 field of the block";
    }
    const long long address = bounds.start + source->position;
    std::vector<uint16_t> word;
    if (address > kLastAddress || !link.readRegisters(static_cast<int>(address), 1, word)) {
        return "scale factor \"" + *name + "\" not read: " + link.lastError();
    }
    const std::optional<int> exponent = scaleExponent(source->field, word.front(), where);
    if (!exponent) {
        return "scale factor \"" + *name + "\" is not available (register " +
               std::to_string(address) + " holds " + std::to_string(word.front()) + ")";
    }
    reg.exponent = *exponent;
    return std::nullopt;
}

// Reads the entry's keys (and its scale factor register), then writes the limit or says why
// it was not written.
void writeExportLimit(RtuLink& link, const YAML::Node& block, const YAML::Node& field,
                      const std::string& where, int value, int nominalPower, Json::Value& result) {
    const int address = readAddress(field, where);
    LimitRegister reg = readLimitRegister(field, where);
    if (needsScale(reg)) {
        if (const auto failure = readScale(link, block, field, where, reg)) {
            report(result, false, *failure);
            return;
        }
    }
    const LimitWrite plan = control::planLimitWrite(reg, value, nominalPower);
    switch (plan.kind) {
        case LimitWrite::Kind::kUnknownType:
            console::err(text::kUnknownType + reg.type);
            return;
        case LimitWrite::Kind::kUnknownUnit:
            console::err(text::kUnknownUnit + reg.unit);
            report(result, false, plan.reason);
            return;
        case LimitWrite::Kind::kOutOfRange:
            report(result, false, plan.reason);
            return;
        case LimitWrite::Kind::kWrite:
            break;
    }
    const bool written = send(link, address, plan.words);
    report(result, written, written ? "none" : link.lastError());
}

}  // namespace

// Every block contributes at most its first marked entry; a failed write does not stop the
// scan, so the result tells the outcome of the last write.
void DeviceService::setExportLimit(Json::Value& result, const ConnectionParams& params, int value,
                                   int nominalPower) const {
    LinkOptions options;
    options.responseTimeout = kWriteTimeout;
    const std::unique_ptr<RtuLink> link = openRequestLink(params, options);
    if (!link) {
        return;
    }
    const auto [listName, list] = requireDataPointList(params.identifier);
    const YAML::Node blocks = list.IsMap() ? list["DataPoints"] : YAML::Node();
    if (!blocks.IsDefined() || !blocks.IsSequence()) {
        return;
    }
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        const YAML::Node block = blocks[index];
        const std::optional<std::size_t> field = exportLimitFieldOf(block);
        if (!field) {
            continue;
        }
        const YAML::Node fields = block["fields"];
        writeExportLimit(*link, block, fields[*field],
                         describeField(describeBlock(listName, index), *field), value, nominalPower,
                         result);
    }
}

}  // namespace vantrel
