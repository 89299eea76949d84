#pragma once

#include "catalogue/CatalogueCheck.h"
#include "catalogue/FieldType.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Shared pieces of the catalogue check: where findings go, and the conversions that the
// operations apply, tried without throwing. Every lookup is through const nodes.
namespace vantrel::catalogue::check {

inline constexpr const char* kText = "a text";
inline constexpr const char* kInteger = "an integer";
inline constexpr const char* kUnsigned = "an unsigned integer";
inline constexpr const char* kCharacter = "one character";
inline constexpr const char* kReal = "a real number";
inline constexpr const char* kBoolean = "true or false";
// After the message of a defect that stops the service's loading.
inline constexpr const char* kNoStart = " (the service does not start)";

// Collects the findings of one file, each at the position of a node of that file.
class Report {
  public:
    Report(std::vector<Finding>& findings, std::string file)
        : findings_(findings), file_(std::move(file)) {}

    void error(const YAML::Node& at, const std::string& message) {
        add(at, Severity::Error, message);
    }
    void warning(const YAML::Node& at, const std::string& message) {
        add(at, Severity::Warning, message);
    }
    // An error at a position the YAML reader gives without a node (a syntax error's); a mark
    // without a position (a file that does not open) points at the file's first line.
    void errorAt(const YAML::Mark& mark, const std::string& message);
    const std::string& file() const { return file_; }

  private:
    void add(const YAML::Node& at, Severity severity, const std::string& message) {
        add(at.Mark(), severity, message);
    }
    void add(const YAML::Mark& mark, Severity severity, const std::string& message);

    std::vector<Finding>& findings_;
    std::string file_;
};

// A file system error that stops the loading, at the path it names.
Finding fileSystemFailure(const std::filesystem::filesystem_error& error);

// "file:line:column" of a node, as a message quotes another place.
std::string placeOf(const std::string& file, const YAML::Node& node);

// A value as a message shows it: its text in quotes, or what kind of node it is.
std::string shown(const YAML::Node& node);

// The scalar converted as the operations convert it; nothing for a null value, a list, a
// mapping or a text that does not convert.
template <typename T>
std::optional<T> scalarAs(const YAML::Node& node) {
    if (!node.IsDefined() || !node.IsScalar()) {
        return std::nullopt;
    }
    try {
        return node.as<T>();
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

// `key` of the mapping `parent`, converted to T; a key that is missing or does not convert is
// reported (at the parent or at the value) and gives nothing.
template <typename T>
std::optional<T> keyAs(Report& report, const YAML::Node& parent, const char* key,
                       const std::string& where, const char* kind) {
    const YAML::Node value = parent[key];
    if (!value.IsDefined()) {
        report.error(parent, where + ": \"" + key + "\" is missing");
        return std::nullopt;
    }
    auto converted = scalarAs<T>(value);
    if (!converted) {
        report.error(value, where + ": \"" + key + "\" is " + shown(value) + ", not " + kind);
    }
    return converted;
}

// The same for a key that may be left out: nothing, and no finding, when it is absent.
template <typename T>
std::optional<T> optionalKeyAs(Report& report, const YAML::Node& parent, const char* key,
                               const std::string& where, const char* kind) {
    if (!parent[key].IsDefined()) {
        return std::nullopt;
    }
    return keyAs<T>(report, parent, key, where, kind);
}

}  // namespace vantrel::catalogue::check
