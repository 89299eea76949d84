#include "catalogue/ListCompiler.h"

#include "catalogue/CatalogueReader.h"
#include "catalogue/DataPointList.h"
#include "catalogue/FieldWalk.h"
#include "common/ConsoleText.h"

#include <exception>
#include <memory>

namespace vantrel::catalogue {
namespace {

SourceMark markOf(const YAML::Node& node) {
    const YAML::Mark mark = node.Mark();
    return SourceMark{mark.line, mark.column};
}

std::vector<YAML::Node> entriesOf(const YAML::Node& fields) {
    std::vector<YAML::Node> entries;
    entries.reserve(fields.size());
    for (const auto& entry : fields) {
        entries.push_back(entry);
    }
    return entries;
}

WriteMark writeMarkOf(const YAML::Node& entry) {
    if (hasWriteMark(entry, kExportLimitMark)) {
        return WriteMark::Limit;
    }
    if (hasWriteMark(entry, kExportLimitEnableMark)) {
        return WriteMark::Enable;
    }
    return hasWriteMark(entry, kExportLimitRevertMark) ? WriteMark::Revert : WriteMark::None;
}

// What every request may read of an entry, wherever the walk ends.
FieldRecord entryRecord(const YAML::Node& entry, const std::string& where) {
    FieldRecord field;
    field.mark = markOf(entry);
    field.type = keyed([&] { return fieldType(entry, where); });
    field.mapped = isMapped(entry);
    field.names = keyed([&] { return fieldNames(entry, where); });
    field.write = writeMarkOf(entry);
    return field;
}

// "gain" as the type reads it: single precision for the original 16-bit types and the sums,
// double for "uint32", and 1 when absent for the newer types.
Keyed<double> gainOf(const FieldType& type, const YAML::Node& entry, const std::string& where) {
    if (!type.original) {
        return keyed([&] { return fieldGainOrOne(entry, where); });
    }
    if (type.encoding == Encoding::Unsigned && type.width == 2) {
        return keyed([&] { return fieldGainDouble(entry, where); });
    }
    return keyed([&] { return static_cast<double>(fieldGain(entry, where)); });
}

// The keys a value is read with, for a placed mapped entry with names.
void valueKeys(const std::vector<YAML::Node>& entries, const ScaleSources& sources,
               const YAML::Node& entry, const std::string& where, FieldRecord& field) {
    const FieldType& type = *field.span.type;
    if (type.encoding == Encoding::Text) {
        return;
    }
    field.layout = keyed([&] { return fieldWordLayout(entry, where); });
    if (type.encoding == Encoding::PackedText) {
        return;
    }
    field.plain = type.original && !hasValueKeys(entry);
    field.gain = gainOf(type, entry, where);
    if (field.plain) {
        return;
    }
    field.invalid = keyed([&] { return fieldInvalidValues(entry, where); });
    ScaleRef scale = resolveScale(entries, sources, entry, where);
    if (!scale.name.ok() || scale.name.get()) {
        field.scale = std::make_unique<const ScaleRef>(std::move(scale));
    }
    field.offset = keyed([&] { return fieldOffset(entry, where); });
}

bool hasNames(const FieldRecord& field) {
    return field.names.ok() && !field.names.get().empty();
}

// Places the entries as decoding walks them, and reads the value keys of those that report.
void placeFields(const std::vector<YAML::Node>& entries, long long holds, BlockRecord& block) {
    const FieldWalk walk = walkFields(entries, holds, block.where);
    const ScaleSources sources = scaleSourcesOf(entries, walk, block.where);
    for (std::size_t index = 0; index < walk.placed; ++index) {
        const PlacedEntry& placed = walk.entries[index];
        FieldRecord& field = block.fields[placed.index];
        field.span = placed.span;
        field.width = *placed.width;
        field.position = placed.position;
        if (field.span.type != nullptr && hasNames(field)) {
            valueKeys(entries, sources, entries[placed.index],
                      describeField(block.where, placed.index), field);
        }
    }
    block.walked = walk.placed;
    block.end = walk.end;
}

// The registers beside the limit: read as the export limit writer reads each mark's keys,
// the first key that does not convert giving the error.
// The register a write entry goes to: its "address" in a block of absolute addresses; in a
// model block, the offset from the model's ID register that the entry's position gives, since
// an address written by hand is what put limits into the neighbouring register.
int writeAddressOf(const YAML::Node& entry, const std::string& where, const BlockRecord& block,
                   std::size_t index) {
    if (!block.model.get()) {
        return readWriteAddress(entry, where);
    }
    if (entry["address"].IsDefined()) {
        throw CatalogueError(where +
                             " key \"address\": a write field of a model block takes no "
                             "\"address\"; the register written is the one its position gives");
    }
    const BlockBounds& bounds = block.bounds.get();
    if (index >= block.walked) {
        throw CatalogueError(where +
                             ": its register is not known, as the fields before it end "
                             "the decoding of the block");
    }
    return bounds.start + static_cast<int>(block.fields[index].position);
}

WriteSettings limitSettings(const YAML::Node& entry, const std::string& where, int address) {
    WriteSettings settings;
    settings.address = address;
    settings.type = readText(entry, "type", where);
    settings.unit = readText(entry, "unit", where);
    if (isLimitUnit(settings.unit)) {
        settings.gain = readDouble(entry, "gain", where);
    }
    settings.layout = fieldWordLayout(entry, where);
    settings.verify = optionalBool(entry, "verify", false, where);
    return settings;
}

WriteSettings enableSettings(const YAML::Node& entry, const std::string& where, int address) {
    WriteSettings settings;
    settings.address = address;
    settings.type = readText(entry, "type", where);
    settings.layout = fieldWordLayout(entry, where);
    settings.enableValue = optionalInt(entry, "enableValue", 1, where);
    settings.disableValue = optionalInt(entry, "disableValue", 0, where);
    settings.disableAtFull = optionalBool(entry, "disableAtFull", false, where);
    return settings;
}

WriteSettings revertSettings(const YAML::Node& entry, const std::string& where, int address) {
    WriteSettings settings;
    settings.address = address;
    settings.type = readText(entry, "type", where);
    settings.layout = fieldWordLayout(entry, where);
    settings.gain = optionalDouble(entry, "gain", 1.0, where);
    if (entry["defaultSeconds"].IsDefined()) {
        settings.defaultSeconds = readInt(entry, "defaultSeconds", where);
    }
    return settings;
}

std::optional<std::size_t> firstWith(const BlockRecord& block, WriteMark mark) {
    for (std::size_t index = 0; index < block.fields.size(); ++index) {
        if (block.fields[index].write == mark) {
            return index;
        }
    }
    return std::nullopt;
}

// The limit's scale factor as the export limit writer looks it up: the block's bounds and
// its walk are read in the words of the limit entry.
ScaleRef limitScaleOf(const YAML::Node& block, const std::vector<YAML::Node>& entries,
                      const YAML::Node& entry, const std::string& where) {
    ScaleRef ref;
    ref.name = keyed([&] { return fieldScaleFactor(entry, where); });
    if (!ref.name.ok() || !ref.name.get()) {
        return ref;
    }
    const Keyed<BlockBounds> bounds = keyed([&] { return blockBounds(block, where); });
    if (!bounds.ok()) {
        ref.lookup = ScaleRef::Lookup::Failed;
        ref.failure = bounds.error();
        return ref;
    }
    const FieldWalk walk = walkFields(entries, bounds.get().count(), where);
    return resolveScale(entries, scaleSourcesOf(entries, walk, where), entry, where);
}

// The settings of the marked entry `index`, read by `read` after its register.
template <typename Read>
std::unique_ptr<const Keyed<WriteSettings>> settingsAt(const YAML::Node& entry,
                                                       const BlockRecord& block, std::size_t index,
                                                       Read read) {
    const std::string where = describeField(block.where, index);
    return std::make_unique<const Keyed<WriteSettings>>(
        keyed([&] { return read(entry, where, writeAddressOf(entry, where, block, index)); }));
}

void markWrites(const YAML::Node& node, const std::vector<YAML::Node>& entries,
                BlockRecord& block) {
    block.limit = firstWith(block, WriteMark::Limit);
    block.enable = firstWith(block, WriteMark::Enable);
    block.revert = firstWith(block, WriteMark::Revert);
    if (block.limit) {
        const YAML::Node& entry = entries[*block.limit];
        block.fields[*block.limit].settings = settingsAt(entry, block, *block.limit, limitSettings);
        block.limitScale =
            limitScaleOf(node, entries, entry, describeField(block.where, *block.limit));
    }
    if (block.enable) {
        block.fields[*block.enable].settings =
            settingsAt(entries[*block.enable], block, *block.enable, enableSettings);
    }
    if (block.revert) {
        block.fields[*block.revert].settings =
            settingsAt(entries[*block.revert], block, *block.revert, revertSettings);
    }
}

// The console line of a block that no read can serve, or empty.
std::string notReadLine(const BlockRecord& block) {
    if (!block.bounds.ok()) {
        return {};
    }
    const BlockBounds& bounds = block.bounds.get();
    const std::string reason = blockReadProblem(bounds);
    if (!reason.empty()) {
        return text::kInvalidBlock + block.where + " (start " + std::to_string(bounds.start) +
               ", end " + std::to_string(bounds.end) + "): " + reason;
    }
    if (block.kind == RegisterKind::Unknown) {
        return text::kInvalidBlock + block.where + ": \"registerType\" is \"" + block.kindText +
               "\", neither holding nor input";
    }
    if (block.kind == RegisterKind::Input && block.model.ok() && block.model.get()) {
        return text::kInvalidBlock + block.where +
               ": a model block is read from holding registers, not \"registerType\" input";
    }
    return {};
}

BlockRecord compileBlockAt(const YAML::Node& node, const std::string& where) {
    BlockRecord block;
    block.where = where;
    block.mark = markOf(node);
    block.bounds = keyed([&] { return blockBounds(node, where); });
    block.model = keyed([&] { return blockModel(node, where); });
    block.kind = blockRegisterKind(node, block.kindText);
    block.notRead = notReadLine(block);
    const Keyed<YAML::Node> fields = keyed([&] { return YAML::Node(blockFields(node, where)); });
    if (!fields.ok()) {
        block.fieldsError = fields.error();
        return block;
    }
    const std::vector<YAML::Node> entries = entriesOf(fields.get());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        block.fields.push_back(entryRecord(entries[index], describeField(where, index)));
    }
    if (block.bounds.ok()) {
        placeFields(entries, block.bounds.get().count(), block);
    }
    markWrites(node, entries, block);
    return block;
}

}  // namespace

BlockRecord compileBlock(const YAML::Node& block, const std::string& where) {
    try {
        return compileBlockAt(block, where);
    } catch (const std::exception& e) {
        // Not met with a list the YAML reader gave: every key above keeps its own error.
        BlockRecord failed;
        failed.where = where;
        failed.bounds = Keyed<BlockBounds>::failed(where + ": " + e.what());
        failed.fieldsError = failed.bounds.error();
        return failed;
    }
}

ListRecord compileList(const YAML::Node& root, const std::string& name, const std::string& file) {
    ListRecord list;
    list.name = name;
    list.file = file;
    try {
        const YAML::Node blocks = dataPointBlocks(root, name);
        list.blocks.reserve(blocks.size());
        for (std::size_t index = 0; index < blocks.size(); ++index) {
            list.blocks.push_back(compileBlock(blocks[index], describeBlock(name, index)));
        }
    } catch (const std::exception& e) {
        list.blocks.clear();
        list.blocksError = e.what();
    }
    return list;
}

}  // namespace vantrel::catalogue
