/*
 * Turns nodes of the parsed catalogue into typed values and makes a bad one surface as a
 * CatalogueError. The key readers pass through convertKey, which finds the value and names it for
 * messages, then through convert; asText and asInt enter at convert with a node in hand. No state
 * is kept between calls.
 */
#include "catalogue/CatalogueReader.h"

#include "common/RequestErrors.h"

namespace vantrel::catalogue {
namespace {

// Converts with the YAML library's rules and turns every failure into a CatalogueError that
// says where the value stands.
template <typename T>
T convert(const YAML::Node& node, const std::string& what) {
    // as<T>() would throw for an undefined node as well; the test comes first so that an absent
    // value is told from an unreadable one.
    if (!node.IsDefined()) {
        throw CatalogueError(what + " is missing");
    }
    try {
        return node.as<T>();
    } catch (const YAML::Exception& e) {
        throw CatalogueError(what + " cannot be read: " + e.what());
    }
}

template <typename T>
T convertKey(const YAML::Node& node, const std::string& key, const std::string& where) {
    const std::string what = where + " key \"" + key + "\"";
    if (!node.IsMap()) {
        throw CatalogueError(where + " is not a mapping, so " + what + " is missing");
    }
    const YAML::Node value = node[key];
    return convert<T>(value, what);
}

}  // namespace

std::string readText(const YAML::Node& node, const std::string& key, const std::string& where) {
    return convertKey<std::string>(node, key, where);
}

// The library takes the base from the prefix: 0x10 gives 16.
int readInt(const YAML::Node& node, const std::string& key, const std::string& where) {
    return convertKey<int>(node, key, where);
}

uint64_t readUInt64(const YAML::Node& node, const std::string& key, const std::string& where) {
    return convertKey<uint64_t>(node, key, where);
}

// A digit is read as its character: 7 gives '7', not the number 7.
char readChar(const YAML::Node& node, const std::string& key, const std::string& where) {
    return convertKey<char>(node, key, where);
}

float readFloat(const YAML::Node& node, const std::string& key, const std::string& where) {
    return convertKey<float>(node, key, where);
}

double readDouble(const YAML::Node& node, const std::string& key, const std::string& where) {
    return convertKey<double>(node, key, where);
}

bool readBool(const YAML::Node& node, const std::string& key, const std::string& where) {
    return convertKey<bool>(node, key, where);
}

std::string asText(const YAML::Node& node, const std::string& what) {
    return convert<std::string>(node, what);
}

int asInt(const YAML::Node& node, const std::string& what) {
    return convert<int>(node, what);
}

// Must work on broken definitions too, so it converts nothing: without a scalar identifier the
// index, as passed, is the whole name.
std::string describeDefinition(const YAML::Node& definition, std::size_t index) {
    std::string text = "definition " + std::to_string(index);
    if (definition.IsMap()) {
        const YAML::Node identifier = definition["identifier"];
        if (identifier.IsDefined() && identifier.IsScalar()) {
            text += " (identifier \"" + identifier.Scalar() + "\")";
        }
    }
    return text;
}

}  // namespace vantrel::catalogue
