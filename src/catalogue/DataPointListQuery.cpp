#include "catalogue/DataPointListQuery.h"

#include <optional>

namespace vantrel::catalogue {
namespace {

// One field entry: its type as written and the names it is reported under (none for an entry
// that only skips registers).
Json::Value describeFieldEntry(const FieldRecord& field) {
    Json::Value entry(Json::objectValue);
    entry["type"] = field.type.get();
    entry["names"] = Json::Value(Json::arrayValue);
    for (const std::string& name : field.names.get()) {
        entry["names"].append(name);
    }
    return entry;
}

// One register block as a request reads it: bounds, read function, fields, and whether
// setExportLimit writes into it.
Json::Value describeRegisterBlock(const BlockRecord& block, std::size_t index) {
    const BlockBounds& bounds = block.bounds.get();
    Json::Value answer(Json::objectValue);
    answer["index"] = static_cast<Json::Int64>(index);
    answer["start"] = bounds.start;
    answer["end"] = bounds.end;
    if (const std::optional<uint16_t> model = block.model.get()) {
        answer["model"] = *model;  // "start" and "end" count from its ID register
    }
    answer["registerType"] = block.kindText;
    answer["fields"] = Json::Value(Json::arrayValue);
    if (!block.fieldsError.empty()) {
        throw CatalogueError(block.fieldsError);
    }
    bool exportLimit = false;
    for (const FieldRecord& field : block.fields) {
        answer["fields"].append(describeFieldEntry(field));
        exportLimit = exportLimit || field.write == WriteMark::Limit;
    }
    answer["exportLimit"] = exportLimit;
    return answer;
}

}  // namespace

void getDataPointList(const std::string& identifier, Json::Value& result,
                      const ListLookup& lookup) {
    const ListRecord& list = lookup(identifier);
    const std::vector<BlockRecord>& blocks = list.requireBlocks();
    Json::Value answer(Json::objectValue);
    answer["identifier"] = identifier;
    answer["dataPointList"] = list.name;
    answer["blocks"] = Json::Value(Json::arrayValue);
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        answer["blocks"].append(describeRegisterBlock(blocks[index], index));
    }
    result = answer;
}

}  // namespace vantrel::catalogue
