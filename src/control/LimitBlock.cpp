/*
 * Finds the fields of a YAML register block that carry the export limit write marks and turns
 * their keys into typed entries. markedFieldsOf gives indices into the block's "fields", and the
 * read functions then take one such field each. Values are only converted here, apart from the
 * address range; whether a type or value suits its register is decided when the write is planned.
 */
#include "control/LimitBlock.h"

#include "catalogue/CatalogueReader.h"
#include "catalogue/DataPointList.h"
#include "common/RequestErrors.h"

namespace vantrel::control {
namespace {

using namespace catalogue;

// A request carries the register address in 16 bits; libmodbus cuts a larger one down to
// another register without a word.
constexpr int kLastAddress = 65535;

// The first match wins, so a later entry with the same mark is ignored.
std::optional<std::size_t> firstWithMark(const YAML::Node& fields, const char* mark) {
    for (std::size_t index = 0; index < fields.size(); ++index) {
        if (hasWriteMark(fields[index], mark)) {
            return index;
        }
    }
    return std::nullopt;
}

// The default applies only to a missing key: one that is present goes to the reader, whose error
// is passed on. T is deduced from both the default and the reader, so a double key needs 1.0, not
// 1.
template <typename T>
T optionalKey(const YAML::Node& field, const char* key, T absent,
              T (*read)(const YAML::Node&, const std::string&, const std::string&),
              const std::string& where) {
    return field[key].IsDefined() ? read(field, key, where) : absent;
}

}  // namespace

std::optional<MarkedFields> markedFieldsOf(const YAML::Node& block) {
    if (!block.IsMap()) {
        return std::nullopt;
    }
    const YAML::Node fields = block["fields"];
    // IsDefined must come first, since yaml-cpp throws when the type of a missing key's node is
    // asked for.
    if (!fields.IsDefined() || !fields.IsSequence()) {
        return std::nullopt;
    }
    const std::optional<std::size_t> limit = firstWithMark(fields, kExportLimitMark);
    if (!limit) {
        return std::nullopt;
    }
    MarkedFields marked;
    marked.limit = *limit;
    marked.enable = firstWithMark(fields, kExportLimitEnableMark);
    marked.revert = firstWithMark(fields, kExportLimitRevertMark);
    return marked;
}

int readWriteAddress(const YAML::Node& field, const std::string& where) {
    const int address = readInt(field, "address", where);
    // Checked while still an int: cut to 16 bits, 65536 would become register 0.
    if (address < 0 || address > kLastAddress) {
        throw CatalogueError(where + " key \"address\": " + std::to_string(address) +
                             " is not a holding register address (0 to 65535)");
    }
    return address;
}

EnableEntry readEnableEntry(const YAML::Node& field, const std::string& where) {
    EnableEntry entry;
    entry.address = readWriteAddress(field, where);
    entry.reg.type = readText(field, "type", where);
    entry.reg.layout = fieldWordLayout(field, where);
    entry.reg.enableValue = optionalKey(field, "enableValue", 1, readInt, where);
    entry.reg.disableValue = optionalKey(field, "disableValue", 0, readInt, where);
    entry.reg.disableAtFull = optionalKey(field, "disableAtFull", false, readBool, where);
    return entry;
}

RevertEntry readRevertEntry(const YAML::Node& field, const std::string& where) {
    RevertEntry entry;
    entry.address = readWriteAddress(field, where);
    entry.reg.type = readText(field, "type", where);
    entry.reg.layout = fieldWordLayout(field, where);
    entry.reg.gain = optionalKey(field, "gain", 1.0, readDouble, where);
    // Left empty when absent, because 0 is itself a time to write, meaning never revert.
    if (field["defaultSeconds"].IsDefined()) {
        entry.defaultSeconds = readInt(field, "defaultSeconds", where);
    }
    return entry;
}

bool readVerify(const YAML::Node& field, const std::string& where) {
    return optionalKey(field, "verify", false, readBool, where);
}

}  // namespace vantrel::control
