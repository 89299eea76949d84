#include "catalogue/DataPointListQuery.h"

#include "catalogue/DataPointList.h"
#include "catalogue/FieldType.h"

namespace vantrel {
namespace {

using namespace catalogue;

// One field entry: its type as written and the names it is reported under (none for an entry
// that only skips registers).
Json::Value describeFieldEntry(const YAML::Node& field, const std::string& where) {
    Json::Value entry(Json::objectValue);
    entry["type"] = fieldType(field, where);
    entry["names"] = Json::Value(Json::arrayValue);
    for (const std::string& name : fieldNames(field, where)) {
        entry["names"].append(name);
    }
    return entry;
}

// One register block as a request reads it: bounds, read function, fields, and whether
// setExportLimit writes into it.
Json::Value describeRegisterBlock(const YAML::Node& block, std::size_t index,
                                  const std::string& listName) {
    const std::string where = describeBlock(listName, index);
    const BlockBounds bounds = blockBounds(block, where);
    std::string registerType;
    blockRegisterKind(block, registerType);
    Json::Value answer(Json::objectValue);
    answer["index"] = static_cast<Json::Int64>(index);
    answer["start"] = bounds.start;
    answer["end"] = bounds.end;
    answer["registerType"] = registerType;
    answer["fields"] = Json::Value(Json::arrayValue);
    bool exportLimit = false;
    const YAML::Node fields = blockFields(block, where);
    for (std::size_t field = 0; field < fields.size(); ++field) {
        const YAML::Node entry = fields[field];
        answer["fields"].append(describeFieldEntry(entry, describeField(where, field)));
        exportLimit = exportLimit || hasWriteMark(entry, kExportLimitMark);
    }
    answer["exportLimit"] = exportLimit;
    return answer;
}

}  // namespace

namespace catalogue {

// Answered from the loaded list alone, without a link; keys are read as a request reads them,
// so a key that a request could not read is answered as the same catalogue error.
void getDataPointList(const Catalogue& models, const std::string& identifier, Json::Value& result) {
    const auto [listName, list] = models.requireDataPointList(identifier);
    const YAML::Node blocks = dataPointBlocks(list, listName);
    Json::Value answer(Json::objectValue);
    answer["identifier"] = identifier;
    answer["dataPointList"] = listName;
    answer["blocks"] = Json::Value(Json::arrayValue);
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        answer["blocks"].append(describeRegisterBlock(blocks[index], index, listName));
    }
    result = answer;
}

}  // namespace catalogue
}  // namespace vantrel
