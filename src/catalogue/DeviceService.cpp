#include "catalogue/DeviceService.h"

#include "catalogue/CatalogueLoadError.h"
#include "catalogue/CatalogueReader.h"
#include "catalogue/DataPointList.h"
#include "catalogue/ListCompiler.h"
#include "common/Console.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <system_error>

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

// Loads one YAML document with `load`; any failure becomes a load error that names the file.
template <typename Load>
YAML::Node loadWith(const std::string& path, const Load& load) {
    // yaml-cpp leaks its read buffer when the stream fails under it, as a folder's does.
    std::error_code unknown;  // the reader below reports what cannot be examined here
    if (fs::is_directory(fs::path(path), unknown)) {
        throw CatalogueLoadError(path + ": Is a directory", path);
    }
    try {
        return load();
    } catch (const YAML::Exception& e) {
        throw CatalogueLoadError(path + ": " + e.what(), path, e.mark.line, e.mark.column);
    } catch (const std::exception& e) {
        throw CatalogueLoadError(path + ": " + e.what(), path);
    }
}

YAML::Node loadFile(const std::string& path) {
    return loadWith(path, [&path] { return YAML::LoadFile(path); });
}

// yaml-cpp allocates every node on its own, some fifteen per definition, and the records kept
// from them are allocated meanwhile, in the holes between them: once the nodes are freed,
// those few records would keep most of the nodes' pages in use, out of malloc_trim's reach.
// glibc gives a thread that allocates an arena of its own, so nodes parsed on one lie apart
// from everything the loading keeps, and their pages can all go back.
YAML::Node parseApart(const std::string& text) {
    std::future<YAML::Node> parsed;
    try {
        parsed = std::async(std::launch::async, [&text] { return YAML::Load(text); });
    } catch (const std::system_error&) {
        return YAML::Load(text);  // no thread to spare: the same document, only less compact
    }
    return parsed.get();
}

// The document of the file and, in `text`, the bytes it was parsed from: the stream that
// YAML::LoadFile reads, with its error when the file does not open.
YAML::Node loadFileText(const std::string& path, std::string& text) {
    return loadWith(path, [&path, &text] {
        std::ifstream in(path);
        if (!in) {
            throw YAML::BadFile(path);
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return parseApart(text);
    });
}

// The "DeviceList" of a definition file's text that loaded once; its nodes keep their marks.
YAML::Node deviceListOf(const std::string& text) {
    const YAML::Node root = YAML::Load(text);
    return root["DeviceList"];
}

CatalogueLoadError errorAt(const std::string& message, const std::string& path,
                           const YAML::Node& node) {
    const YAML::Mark mark = node.Mark();
    return CatalogueLoadError(message, path, mark.line, mark.column);
}

}  // namespace

DeviceService::DeviceService(const AfterLoading& afterLoading)
    : DeviceService(defaultDefinitionDirectories(), defaultDataPointPlaces(), afterLoading) {}

DeviceService::DeviceService(const std::vector<std::string>& definitionDirectories,
                             std::vector<std::string> dataPointPlaces,
                             const AfterLoading& afterLoading)
    : dataPointPlaces_(std::move(dataPointPlaces)),
      loadingDefinitions_(YAML::Node(YAML::NodeType::Sequence)) {
    for (const auto& directory : definitionDirectories) {
        loadDefinitionDirectory(directory);
    }
    if (afterLoading) {
        afterLoading(*this);
    }
    loadingDefinitions_.reset();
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
    std::string text;
    const YAML::Node root = loadFileText(path, text);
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
    if (!list.IsSequence() || list.size() == 0) {
        return;
    }
    const std::size_t file = files_.size();
    files_.push_back(DefinitionFile{path, std::move(text)});
    std::size_t position = 0;
    for (const auto& entry : list) {
        const std::string where =
            path + ": entry " + std::to_string(position) + " of \"DeviceList\"";
        if (!entry.IsMap()) {
            throw errorAt(where + " is not a mapping", path, entry);
        }
        const YAML::Node name = entry["dataPointList"];
        if (!name.IsDefined() || !(name.IsScalar() || name.IsNull())) {
            throw errorAt(where + " has no text \"dataPointList\"", path,
                          name.IsDefined() ? name : entry);
        }
        loadDataPointList(name.as<std::string>(), path, name.Mark());
        addDefinition(entry, file, position++);
    }
}

// Keeps the definition's place, not its nodes, and what the requests will need of it.
void DeviceService::addDefinition(const YAML::Node& definition, std::size_t file,
                                  std::size_t position) {
    const std::size_t index = places_.size();
    places_.push_back(DefinitionPlace{file, position});
    definitionFiles_.push_back(files_[file].path);
    loadingDefinitions_->push_back(definition);
    noteRequestTarget(definition, index);
    noteSupportedModel(definition, index);
    noteEndpoints(definition);
}

// Every tcp:// entry a definition lists, whatever else of it reads: listing an endpoint is what
// lets requests reach it.
void DeviceService::noteEndpoints(const YAML::Node& definition) {
    const YAML::Node interfaces =
        definition.IsMap() ? definition["supportedInterfaces"] : YAML::Node();
    if (!interfaces.IsDefined() || !interfaces.IsSequence()) {
        return;
    }
    for (const auto& entry : interfaces) {
        if (entry.IsScalar()) {
            allowedEndpoints_.addInterface(entry.Scalar());
        }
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
        dataPointLists.emplace(name, catalogue::compileList(root, name, path));
        console::out(text::kLoadedFilename + name + ".yaml");
        return;
    }
    throw CatalogueLoadError(text::kUnableToFindDataPointList + name, namedIn, namedAt.line,
                             namedAt.column);
}

// Requests take the first definition of an identifier, with the matching rule of
// findDefinition; its list name is read here, once, with the reader a request would use.
void DeviceService::noteRequestTarget(const YAML::Node& definition, std::size_t index) {
    const YAML::Node id = definition["identifier"];
    if (!id.IsDefined() || !id.IsScalar() || firstByIdentifier_.count(id.Scalar()) != 0) {
        return;
    }
    RequestTarget target;
    target.definition = index;
    try {
        target.listName = catalogue::readText(definition, "dataPointList",
                                              "definition with identifier \"" + id.Scalar() + "\"");
        if (dataPointList(target.listName) == nullptr) {
            target.error = catalogue::describeList(target.listName) + " is not loaded";
        }
    } catch (const CatalogueError& e) {
        target.error = e.what();
    }
    firstByIdentifier_.emplace(id.Scalar(), std::move(target));
}

YAML::Node DeviceService::definitions() const {
    if (loadingDefinitions_) {
        return *loadingDefinitions_;
    }
    YAML::Node all(YAML::NodeType::Sequence);
    for (const auto& file : files_) {
        for (const auto& entry : deviceListOf(file.text)) {
            all.push_back(entry);
        }
    }
    return all;
}

void DeviceService::withDefinitions(const std::function<void(const YAML::Node&)>& use) const {
    if (loadingDefinitions_) {
        use(*loadingDefinitions_);
        return;
    }
    reader_.read([this] { return definitions(); }, use);
}

const YAML::Node DeviceService::findDefinition(const std::string& identifier) const {
    const auto found = firstByIdentifier_.find(identifier);
    if (found == firstByIdentifier_.end()) {
        return YAML::Node(YAML::NodeType::Undefined);
    }
    const DefinitionPlace& place = places_[found->second.definition];
    const YAML::Node list = deviceListOf(files_[place.file].text);
    return list[place.position];
}

const catalogue::ListRecord& DeviceService::requireDataPointList(
    const std::string& identifier) const {
    const auto found = firstByIdentifier_.find(identifier);
    if (found == firstByIdentifier_.end()) {
        console::err(text::kUnknownIdentifier + identifier);
        throw InvalidParams("no device definition has the identifier \"" + identifier + "\"");
    }
    const RequestTarget& target = found->second;
    if (target.error) {
        throw CatalogueError(*target.error);
    }
    return *dataPointList(target.listName);
}

catalogue::ListLookup DeviceService::listLookup() const {
    return [this](const std::string& identifier) -> const catalogue::ListRecord& {
        return requireDataPointList(identifier);
    };
}

const catalogue::ListRecord* DeviceService::dataPointList(const std::string& name) const {
    const auto found = dataPointLists.find(name);
    return found == dataPointLists.end() ? nullptr : &found->second;
}

YAML::Node DeviceService::dataPointListDocument(const std::string& name) const {
    const auto found = dataPointLists.find(name);
    if (found == dataPointLists.end()) {
        return YAML::Node(YAML::NodeType::Undefined);
    }
    return loadFile(found->second.file);
}

std::string DeviceService::dataPointListFile(const std::string& name) const {
    const auto found = dataPointLists.find(name);
    return found == dataPointLists.end() ? std::string() : found->second.file;
}

}  // namespace vantrel
