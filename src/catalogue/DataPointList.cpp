/*
 * Interprets the nodes of a datapoint list one question at a time: a list gives its blocks, a
 * block its bounds, model, register kind and fields, a field its type, names, address and
 * conversion keys. The functions keep nothing between calls, so a defect shows only when its key
 * is asked for. A missing required key raises a CatalogueError, while blockReadProblem and the
 * register kind functions return the problem instead, as text or as Unknown.
 */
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
    // An empty sequence passes; a key written without a value is null and fails here.
    if (!value.IsSequence()) {
        throw CatalogueError(what + " is not a sequence");
    }
    return value;
}

// "big" or "little"; absent is "big".
bool littleOrder(const YAML::Node& field, const char* key, const std::string& where) {
    if (!field[key].IsDefined()) {
        return false;
    }
    const std::string text = readText(field, key, where);
    if (text != "big" && text != "little") {
        throw CatalogueError(where + " key \"" + key + "\" is \"" + text +
                             "\", neither big nor little");
    }
    return text == "little";
}

uint64_t rawNumber(const YAML::Node& node, const std::string& what) {
    try {
        return node.as<uint64_t>();
    } catch (const YAML::Exception& e) {
        throw CatalogueError(what + " cannot be read: " + e.what());
    }
}

// Meant for a node already known not to be a scalar; a scalar would come out as "null".
std::string shownKind(const YAML::Node& node) {
    return node.IsSequence() ? "a list" : node.IsMap() ? "a mapping" : "null";
}

}  // namespace

const YAML::Node dataPointBlocks(const YAML::Node& list, const std::string& listName) {
    return sequenceKey(list, "DataPoints", describeList(listName));
}

// Order and range are not checked here: an end below the start comes back as read, and
// blockReadProblem judges it.
BlockBounds blockBounds(const YAML::Node& block, const std::string& where) {
    BlockBounds bounds;
    bounds.end = readInt(block, "end", where);
    bounds.start = readInt(block, "start", where);
    return bounds;
}

std::optional<uint16_t> blockModel(const YAML::Node& block, const std::string& where) {
    if (!block.IsMap() || !block["model"].IsDefined()) {
        return std::nullopt;
    }
    const int id = readInt(block, "model", where);
    if (id < 1 || id > 65534) {
        throw CatalogueError(where + " key \"model\": " + std::to_string(id) +
                             " is no SunSpec model ID (1 to 65534)");
    }
    // The range test above makes this cast lossless; without it 65537 would become 1.
    return static_cast<uint16_t>(id);
}

// Empty text means that no problem was found. The first failing test decides, so isRegisterRange
// is asked only with a count from 1 to kMaxReadRegisters.
std::string blockReadProblem(const BlockBounds& bounds) {
    if (bounds.count() <= 0) {
        return "\"end\" is not greater than \"start\"";
    }
    if (bounds.count() > kMaxReadRegisters) {
        return "it holds more than " + std::to_string(kMaxReadRegisters) + " registers";
    }
    if (!isRegisterRange(bounds.start, bounds.count())) {
        return "its registers lie outside the addresses 0 to " + std::to_string(kLastRegister);
    }
    return {};
}

const YAML::Node blockFields(const YAML::Node& block, const std::string& where) {
    return sequenceKey(block, "fields", where);
}

std::string fieldType(const YAML::Node& field, const std::string& where) {
    return readText(field, "type", where);
}

// A "mapping" key with a null value counts too, since it is defined.
bool isMapped(const YAML::Node& field) {
    return field.IsMap() && field["mapping"].IsDefined();
}

// A field or mapping of the wrong shape answers false instead of raising. The mark must match
// exactly, case included.
bool hasWriteMark(const YAML::Node& field, const char* mark) {
    if (!field.IsMap()) {
        return false;
    }
    const YAML::Node mapping = field["mapping"];
    if (!mapping.IsDefined() || !mapping.IsMap()) {
        return false;
    }
    const YAML::Node write = mapping["write"];
    return write.IsDefined() && write.IsScalar() && write.Scalar() == mark;
}

std::vector<std::string> fieldNames(const YAML::Node& field, const std::string& where) {
    std::vector<std::string> names;
    const YAML::Node mapping = field.IsMap() ? field["mapping"] : YAML::Node();
    // An absent key gives a node on which every further lookup throws.
    const YAML::Node list =
        mapping.IsDefined() && mapping.IsMap() ? mapping["names"] : YAML::Node();
    // A default-constructed Node() is a defined null, so IsNull catches the two fallbacks above as
    // well as a "names" key without a value; IsDefined catches a "names" key that is absent.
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

// Not interchangeable with fieldGain: 0.1 read as float and widened to double is about
// 0.10000000149.
double fieldGainDouble(const YAML::Node& field, const std::string& where) {
    return readDouble(field, "gain", where);
}

// Only the length of the list counts; its entries are not converted, so [100, 102] gives 2
// whatever the addresses are.
std::size_t summedRegisterCount(const YAML::Node& field, const std::string& where) {
    return sequenceKey(field, "address", where).size();
}

RegisterKind registerKind(const std::string& text) {
    if (text == "holding") {
        return RegisterKind::Holding;
    }
    return text == "input" ? RegisterKind::Input : RegisterKind::Unknown;
}

RegisterKind blockRegisterKind(const YAML::Node& block, std::string& text) {
    // A block that is no mapping yields a defined null here, so it ends as Unknown with the text
    // "null" and does not get the holding default.
    const YAML::Node value = block.IsMap() ? block["registerType"] : YAML::Node();
    if (!value.IsDefined()) {
        text = "holding";
        return RegisterKind::Holding;
    }
    text = value.IsScalar() ? value.Scalar() : shownKind(value);
    return value.IsScalar() ? registerKind(text) : RegisterKind::Unknown;
}

WordLayout fieldWordLayout(const YAML::Node& field, const std::string& where) {
    WordLayout layout;
    layout.lowWordFirst = littleOrder(field, "wordOrder", where);
    layout.swappedBytes = littleOrder(field, "byteOrder", where);
    return layout;
}

// Presence alone decides: "wordOrder: big" counts although it equals the default, and "gain" is
// not among the keys. The field must be a mapping, since a key lookup in a scalar throws.
bool hasValueKeys(const YAML::Node& field) {
    for (const char* key : {"wordOrder", "byteOrder", "offset", "scaleFactor", "invalidValue"}) {
        if (field[key].IsDefined()) {
            return true;
        }
    }
    return false;
}

double fieldGainOrOne(const YAML::Node& field, const std::string& where) {
    return field["gain"].IsDefined() ? readDouble(field, "gain", where) : 1.0;
}

// Absence stays distinct from a written offset of 0.
std::optional<double> fieldOffset(const YAML::Node& field, const std::string& where) {
    if (!field["offset"].IsDefined()) {
        return std::nullopt;
    }
    return readDouble(field, "offset", where);
}

std::optional<std::string> fieldScaleFactor(const YAML::Node& field, const std::string& where) {
    if (!field["scaleFactor"].IsDefined()) {
        return std::nullopt;
    }
    return readText(field, "scaleFactor", where);
}

// One number and a list both become a vector: 0x8000 gives {32768}, [0xFFFF, 0x8000] gives {65535,
// 32768}. An empty list gives the same result as an absent key.
std::vector<uint64_t> fieldInvalidValues(const YAML::Node& field, const std::string& where) {
    const YAML::Node value = field["invalidValue"];
    const std::string what = where + " key \"invalidValue\"";
    if (!value.IsDefined()) {
        return {};
    }
    if (!value.IsSequence()) {
        return {rawNumber(value, what)};
    }
    std::vector<uint64_t> values;
    std::size_t index = 0;
    for (const auto& entry : value) {
        values.push_back(rawNumber(entry, what + " entry " + std::to_string(index++)));
    }
    return values;
}

// Takes "address" as one integer, where summedRegisterCount takes a list; a list raises here
// because it does not convert.
int readWriteAddress(const YAML::Node& field, const std::string& where) {
    const int address = readInt(field, "address", where);
    if (!isRegisterAddress(address)) {
        throw CatalogueError(where + " key \"address\": " + std::to_string(address) +
                             " is not a holding register address (0 to " +
                             std::to_string(kLastRegister) + ")");
    }
    return address;
}

// The fallback stands in for an absent key only; a key that is present but null or unreadable
// raises, so a typing error is not hidden by the default.
int optionalInt(const YAML::Node& field, const char* key, int absent, const std::string& where) {
    return field[key].IsDefined() ? readInt(field, key, where) : absent;
}

double optionalDouble(const YAML::Node& field, const char* key, double absent,
                      const std::string& where) {
    return field[key].IsDefined() ? readDouble(field, key, where) : absent;
}

bool optionalBool(const YAML::Node& field, const char* key, bool absent, const std::string& where) {
    return field[key].IsDefined() ? readBool(field, key, where) : absent;
}

}  // namespace vantrel::catalogue
