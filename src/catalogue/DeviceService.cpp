#include "catalogue/DeviceService.h"

#include "catalogue/CatalogueLoadError.h"
#include "catalogue/CatalogueReader.h"
#include "catalogue/DataPointList.h"
#include "common/Console.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"

#include <filesystem>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The file path between double quotes, with every double quote and backslash escaped.
std::string quoted(const std::string& path) {
    std::string text = "\"";
    for (const char c : path) {
        if (c == '"' || c == '\\') {
            text += '\\';
        }
        text += c;
    }
    return text + "\"";
}

// The extension is everything from the last dot on, so a file named only ".yaml" has one.
bool hasYamlExtension(const std::string& fileName) {
    const auto dot = fileName.rfind('.');
    return dot != std::string::npos && fileName.compare(dot, std::string::npos, ".yaml") == 0;
}

// Loads one YAML document; any failure becomes a load error that names the file.
YAML::Node loadFile(const std::string& path) {
    // yaml-cpp leaks its read buffer when the stream fails under it, as a folder's does.
    std::error_code unknown;  // the reader below reports what cannot be examined here
    if (fs::is_directory(fs::path(path), unknown)) {
        throw CatalogueLoadError(path + ": Is a directory", path);
    }
    try {
        return YAML::LoadFile(path);
    } catch (const YAML::Exception& e) {
        throw CatalogueLoadError(path + ": " + e.what(), path, e.mark.line, e.mark.column);
    } catch (const std::exception& e) {
        throw CatalogueLoadError(path + ": " + e.what(), path);
    }
}

CatalogueLoadError errorAt(const std::string& message, const std::string& path,
                           const YAML::Node& node) {
    const YAML::Mark mark = node.Mark();
    return CatalogueLoadError(message, path, mark.line, mark.column);
}

}  // namespace

DeviceService::DeviceService()
    : DeviceService(defaultDefinitionDirectories(), defaultDataPointPlaces()) {}

DeviceService::DeviceService(const std::vector<std::string>& definitionDirectories,
                             std::vector<std::string> dataPointPlaces)
    : dataPointPlaces_(std::move(dataPointPlaces)), deviceDefinitions(YAML::NodeType::Sequence) {
    for (const auto& directory : definitionDirectories) {
        loadDefinitionDirectory(directory);
    }
}

const std::vector<std::string>& DeviceService::defaultDefinitionDirectories() {
    static const std::vector<std::string> directories{"./devices.d", "/usr/share/vantrel/devices.d",
                                                      "/etc/vantrel/devices.d",
                                                      "/data/etc/vantrel/devices.d"};
    return directories;
}

const std::vector<std::string>& DeviceService::defaultDataPointPlaces() {
    static const std::vector<std::string> places{"./datapoints.d/", "/etc/vantrel/datapoints.d/",
                                                 "/usr/share/vantrel/datapoints.d/",
                                                 "/data/etc/vantrel/datapoints.d/"};
    return places;
}

void DeviceService::loadDefinitionDirectory(const std::string& directory) {
    if (!fs::exists(fs::path(directory))) {
        return;
    }
    console::out(text::kPathFound + directory);
    for (const auto& entry : fs::directory_iterator(fs::path(directory))) {
        const std::string fileName = entry.path().filename().string();
        if (!hasYamlExtension(fileName)) {
            continue;
        }
        const std::string path = directory + "/" + fileName;
        console::out(text::kLoadingFilename + quoted(path));
        loadDefinitionFile(path);
    }
}

void DeviceService::loadDefinitionFile(const std::string& path) {
    const YAML::Node root = loadFile(path);
    if (root.IsScalar()) {
        throw errorAt(path + ": the root is a single text, not a mapping", path, root);
    }
    const YAML::Node list = root.IsMap() ? root["DeviceList"] : YAML::Node();
    // An absent key gives an invalid node on which even IsMap() throws.
    if (!list.IsDefined()) {
        return;
    }
    if (list.IsMap()) {
        throw errorAt(path + ": \"DeviceList\" is a mapping, not a sequence", path, list);
    }
    if (!list.IsSequence()) {
        return;
    }
    std::size_t index = 0;
    for (const auto& entry : list) {
        const std::string where =
            path + ": entry " + std::to_string(index++) + " of \"DeviceList\"";
        if (!entry.IsMap()) {
            throw errorAt(where + " is not a mapping", path, entry);
        }
        const YAML::Node name = entry["dataPointList"];
        if (!name.IsDefined() || !(name.IsScalar() || name.IsNull())) {
            throw errorAt(where + " has no text \"dataPointList\"", path,
                          name.IsDefined() ? name : entry);
        }
        deviceDefinitions.push_back(entry);
        definitionFiles_.push_back(path);
        loadDataPointList(name.as<std::string>(), path, name.Mark());
    }
}

// A list is parsed the first time a definition names it; the catalogue does not change during
// the loading, so every later definition that names it gets that document.
void DeviceService::loadDataPointList(const std::string& name, const std::string& namedIn,
                                      const YAML::Mark& namedAt) {
    if (dataPointLists.count(name) != 0) {
        console::out(text::kLoadedFilename + name + ".yaml");
        return;
    }
    for (const auto& place : dataPointPlaces_) {
        const std::string path = place + name + ".yaml";
        if (!fs::exists(fs::path(path))) {
            continue;
        }
        const YAML::Node root = loadFile(path);
        dataPointLists.emplace(name, LoadedList{path, root, catalogue::planList(root, name)});
        console::out(text::kLoadedFilename + name + ".yaml");
        return;
    }
    throw CatalogueLoadError(text::kUnableToFindDataPointList + name, namedIn, namedAt.line,
                             namedAt.column);
}

const YAML::Node DeviceService::findDefinition(const std::string& identifier) const {
    const YAML::Node& all = deviceDefinitions;
    for (const auto& definition : all) {
        if (!definition.IsMap()) {
            continue;
        }
        const YAML::Node id = definition["identifier"];
        if (id.IsDefined() && id.IsScalar() && id.Scalar() == identifier) {
            return definition;
        }
    }
    return YAML::Node(YAML::NodeType::Undefined);
}

const YAML::Node DeviceService::requireDefinition(const std::string& identifier) const {
    const YAML::Node definition = findDefinition(identifier);
    if (!definition.IsDefined()) {
        console::err(text::kUnknownIdentifier + identifier);
        throw InvalidParams("no device definition has the identifier \"" + identifier + "\"");
    }
    return definition;
}

const DeviceService::NamedList DeviceService::requireDataPointList(
    const std::string& identifier) const {
    const YAML::Node definition = requireDefinition(identifier);
    const std::string name = catalogue::readText(
        definition, "dataPointList", "definition with identifier \"" + identifier + "\"");
    const YAML::Node list = dataPointList(name);
    if (!list.IsDefined()) {
        throw CatalogueError(catalogue::describeList(name) + " is not loaded");
    }
    return {name, list};
}

const YAML::Node DeviceService::dataPointList(const std::string& name) const {
    const auto found = dataPointLists.find(name);
    return found == dataPointLists.end() ? YAML::Node(YAML::NodeType::Undefined)
                                         : found->second.root;
}

const catalogue::ListPlan* DeviceService::listPlan(const std::string& name) const {
    const auto found = dataPointLists.find(name);
    return found == dataPointLists.end() ? nullptr : &found->second.plan;
}

std::string DeviceService::dataPointListFile(const std::string& name) const {
    const auto found = dataPointLists.find(name);
    return found == dataPointLists.end() ? std::string() : found->second.file;
}

}  // namespace vantrel
