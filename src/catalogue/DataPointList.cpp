#include "catalogue/DataPointList.h"

#include "catalogue/CatalogueReader.h"
#include "common/RequestErrors.h"

namespace vantrel::catalogue {
namespace {

// The value of `key`, which must be a sequence.
const YAML::Node sequenceKey(const YAML::Node& node, const std::string& key,
                             const std::string& where) {
    const std::string what = where + " key \"" + key + "\"";
    if (!node.IsMap()) {
        throw CatalogueError(where + " is not a mapping, so " + what + " is missing");
    }
    const YAML::Node value = node[key];
    if (!value.IsDefined()) {
        throw CatalogueError(what + " is missing");
    }
    if (!value.IsSequence()) {
        throw CatalogueError(what + " is not a sequence");
    }
    return value;
}

}  // namespace

std::string describeList(const std::string& listName) {
    return "datapoint list \"" + listName + "\"";
}

std::string describeBlock(const std::string& listName, std::size_t block) {
    return describeList(listName) + " block " + std::to_string(block);
}

std::string describeField(const std::string& blockWhere, std::size_t field) {
    return blockWhere + " field " + std::to_string(field);
}

const YAML::Node dataPointBlocks(const YAML::Node& list, const std::string& listName) {
    return sequenceKey(list, "DataPoints", describeList(listName));
}

BlockBounds blockBounds(const YAML::Node& block, const std::string& where) {
    BlockBounds bounds;
    bounds.end = readInt(block, "end", where);
    bounds.start = readInt(block, "start", where);
    return bounds;
}

const YAML::Node blockFields(const YAML::Node& block, const std::string& where) {
    return sequenceKey(block, "fields", where);
}

std::string fieldType(const YAML::Node& field, const std::string& where) {
    return readText(field, "type", where);
}

bool isMapped(const YAML::Node& field) {
    return field.IsMap() && field["mapping"].IsDefined();
}

std::vector<std::string> fieldNames(const YAML::Node& field, const std::string& where) {
    std::vector<std::string> names;
    const YAML::Node mapping = field.IsMap() ? field["mapping"] : YAML::Node();
    // An absent key gives a node on which every further lookup throws.
    const YAML::Node list =
        mapping.IsDefined() && mapping.IsMap() ? mapping["names"] : YAML::Node();
    if (!list.IsDefined() || list.IsNull()) {
        return names;
    }
    const std::string what = where + " key \"names\"";
    if (!list.IsSequence()) {
        throw CatalogueError(what + " is not a sequence");
    }
    std::size_t index = 0;
    for (const auto& name : list) {
        names.push_back(asText(name, what + " entry " + std::to_string(index++)));
    }
    return names;
}

int fieldQuantity(const YAML::Node& field, const std::string& where) {
    return readInt(field, "quantity", where);
}

float fieldGain(const YAML::Node& field, const std::string& where) {
    return readFloat(field, "gain", where);
}

double fieldGainDouble(const YAML::Node& field, const std::string& where) {
    return readDouble(field, "gain", where);
}

std::size_t summedRegisterCount(const YAML::Node& field, const std::string& where) {
    return sequenceKey(field, "address", where).size();
}

}  // namespace vantrel::catalogue
