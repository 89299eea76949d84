#include "catalogue/Catalogue.h"

#include "catalogue/CatalogueLoadError.h"
#include "catalogue/DataPointList.h"
#include "catalogue/DefinitionCompiler.h"
#include "catalogue/DeviceListReader.h"
#include "catalogue/ListCompiler.h"
#include "catalogue/ListNames.h"
#include "common/Console.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"
#include "link/SunSpecChain.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vantrel::catalogue {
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

// Reads one YAML document with `read`; any failure of the reader becomes a load error that
// names the file.
template <typename Read>
auto readWith(const std::string& path, const Read& read) {
    // yaml-cpp leaks its read buffer when the stream fails under it, as a folder's does.
    std::error_code unknown;  // the reader below reports what cannot be examined here
    if (fs::is_directory(fs::path(path), unknown)) {
        throw CatalogueLoadError(path + ": Is a directory", path);
    }
    try {
        return read();
    } catch (const CatalogueLoadError&) {
        throw;
    } catch (const YAML::Exception& e) {
        throw CatalogueLoadError(path + ": " + e.what(), path, e.mark.line, e.mark.column);
    } catch (const std::exception& e) {
        throw CatalogueLoadError(path + ": " + e.what(), path);
    }
}

YAML::Node loadFile(const std::string& path) {
    return readWith(path, [&path] { return YAML::LoadFile(path); });
}

// The file's stream, as YAML::LoadFile opens it.
std::ifstream openFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw YAML::BadFile(path);
    }
    return in;
}

CatalogueLoadError errorAt(const std::string& message, const std::string& path,
                           const YAML::Node& node) {
    const YAML::Mark mark = node.Mark();
    return CatalogueLoadError(message, path, mark.line, mark.column);
}

}  // namespace

Catalogue::Catalogue(const std::vector<std::string>& definitionDirectories,
                     std::vector<std::string> dataPointPlaces, const DefinitionLoaded& loaded)
    : dataPointPlaces_(std::move(dataPointPlaces)) {
    for (const auto& directory : definitionDirectories) {
        loadDefinitionDirectory(directory, loaded);
    }
    ListDocuments().swap(loadingLists_);
}

const std::vector<std::string>& Catalogue::defaultDefinitionDirectories() {
    static const std::vector<std::string> directories{"./devices.d", "/usr/share/vantrel/devices.d",
                                                      "/etc/vantrel/devices.d",
                                                      "/data/etc/vantrel/devices.d"};
    return directories;
}

const std::vector<std::string>& Catalogue::defaultDataPointPlaces() {
    static const std::vector<std::string> places{"./datapoints.d/", "/etc/vantrel/datapoints.d/",
                                                 "/usr/share/vantrel/datapoints.d/",
                                                 "/data/etc/vantrel/datapoints.d/"};
    return places;
}

void Catalogue::loadDefinitionDirectory(const std::string& directory,
                                        const DefinitionLoaded& loaded) {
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
        loadDefinitionFile(path, loaded);
    }
}

// The file is read entry by entry, so that a file of many definitions is never held whole as
// nodes. A syntax error stops the loading before anything of the file counts, wherever it
// stands: the lines of its entries wait for the end of the document, and when an entry stops
// the loading first, the rest of the document is read for such an error before its own.
void Catalogue::loadDefinitionFile(const std::string& path, const DefinitionLoaded& loaded) {
    // What stopped the loading inside the document, kept while the reader unwinds: the error
    // itself (a file system error too) leaves this function unchanged.
    struct Stop {};
    std::exception_ptr stopped;
    const auto stop = [&stopped](std::exception_ptr error) {
        stopped = std::move(error);
        throw Stop{};
    };
    std::optional<std::size_t> file;
    std::size_t position = 0;
    DeviceListEvents events;
    events.scalarRoot = [&](const YAML::Mark& mark) {
        stop(std::make_exception_ptr(CatalogueLoadError(
            path + ": the root is a single text, not a mapping", path, mark.line, mark.column)));
    };
    events.mappingList = [&](const YAML::Mark& mark) {
        stop(std::make_exception_ptr(CatalogueLoadError(
            path + ": \"DeviceList\" is a mapping, not a sequence", path, mark.line, mark.column)));
    };
    events.entry = [&](const YAML::Node& entry) {
        if (!file) {
            file = files_.size();
            files_.push_back(path);
        }
        try {
            loadEntry(entry, path, position++, *file, loaded);
        } catch (...) {
            stop(std::current_exception());
        }
    };
    std::vector<std::string> lines;
    pendingLines_ = &lines;
    try {
        readWith(path, [&path, &events] {
            std::ifstream in = openFile(path);
            readDeviceList(in, events);
        });
    } catch (const Stop&) {
        pendingLines_ = nullptr;
        readWith(path, [&path] {
            std::ifstream in = openFile(path);
            checkDocument(in);
        });
        writeLines(lines);
        std::rethrow_exception(stopped);
    } catch (...) {
        pendingLines_ = nullptr;
        throw;
    }
    pendingLines_ = nullptr;
    writeLines(lines);
}

void Catalogue::writeLines(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        console::out(line);
    }
}

// A line of the loading, held back while a definition file is being read.
void Catalogue::writeLine(const std::string& line) {
    if (pendingLines_ != nullptr) {
        pendingLines_->push_back(line);
    } else {
        console::out(line);
    }
}

void Catalogue::loadEntry(const YAML::Node& entry, const std::string& path, std::size_t position,
                          std::size_t file, const DefinitionLoaded& loaded) {
    const std::string where = path + ": entry " + std::to_string(position) + " of \"DeviceList\"";
    if (!entry.IsMap()) {
        throw errorAt(where + " is not a mapping", path, entry);
    }
    const YAML::Node name = entry["dataPointList"];
    if (!name.IsDefined() || !(name.IsScalar() || name.IsNull())) {
        throw errorAt(where + " has no text \"dataPointList\"", path,
                      name.IsDefined() ? name : entry);
    }
    const std::string& list = loadDataPointList(name.as<std::string>(), path, name.Mark());
    addDefinition(entry, file, list);
    if (loaded) {
        loaded(entry, definitions_.size() - 1, path, loadingLists_);
    }
    // Dropped at once, before the next list is parsed: the nodes of one document are then
    // reused by the next one's, instead of the freed nodes of every list staying resident
    // between the records.
    loadingLists_.clear();
}

// Keeps the definition's record, not its nodes.
void Catalogue::addDefinition(const YAML::Node& definition, std::size_t file,
                              const std::string& list) {
    const std::size_t index = definitions_.size();
    definitions_.push_back(compileDefinition(definition, index, file));
    DefinitionRecord& record = definitions_.back();
    record.dataPointList = &list;
    if (record.identifier) {
        // Records stay where they are, so the identifier's text can be the key.
        const auto [group, added] =
            byIdentifier_.emplace(*record.identifier, Group{record.index, record.index});
        if (!added) {
            definitions_[group->second.last].nextWithIdentifier = record.index;
            group->second.last = record.index;
        }
    } else if (!firstUnreadable_) {
        firstUnreadable_ = index;
    }
    noteEndpoints(definition);
}

// Every tcp:// entry a definition lists, whatever else of it reads: listing an endpoint is what
// lets requests reach it.
void Catalogue::noteEndpoints(const YAML::Node& definition) {
    const YAML::Node interfaces = definition["supportedInterfaces"];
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
const std::string& Catalogue::loadDataPointList(const std::string& name, const std::string& namedIn,
                                                const YAML::Mark& namedAt) {
    const auto loaded = lists_.find(name);
    if (loaded != lists_.end()) {
        writeLine(text::kLoadedFilename + name + ".yaml");
        return loaded->first;
    }
    for (const auto& place : dataPointPlaces_) {
        const std::string path = place + name + ".yaml";
        if (!fs::exists(fs::path(path))) {
            continue;
        }
        const YAML::Node root = loadFile(path);
        const auto added = lists_.emplace(name, compileList(root, name, path)).first;
        loadingLists_.emplace(name, ListDocument{root, path});
        writeLine(text::kLoadedFilename + name + ".yaml");
        return added->first;
    }
    throw CatalogueLoadError(text::kUnableToFindDataPointList + name, namedIn, namedAt.line,
                             namedAt.column);
}

const DefinitionRecord* Catalogue::findDefinition(const std::string& identifier) const {
    const auto found = byIdentifier_.find(identifier);
    return found == byIdentifier_.end() ? nullptr : &definitions_[found->second.first];
}

std::vector<std::size_t> Catalogue::definitionsWith(const std::string& identifier) const {
    std::vector<std::size_t> positions;
    for (const DefinitionRecord* at = findDefinition(identifier); at != nullptr;
         at = at->nextWithIdentifier == DefinitionRecord::kNone
                  ? nullptr
                  : &definitions_[at->nextWithIdentifier]) {
        positions.push_back(at->index);
    }
    return positions;
}

const ListRecord& Catalogue::requireDataPointList(const std::string& identifier) const {
    const DefinitionRecord* definition = findDefinition(identifier);
    if (definition == nullptr) {
        console::err(text::kUnknownIdentifier + identifier);
        throw InvalidParams("no device definition has the identifier \"" + identifier + "\"");
    }
    const std::string& name = *definition->dataPointList;
    const ListRecord* kept = list(name);
    if (kept == nullptr) {
        throw CatalogueError(describeList(name) + " is not loaded");
    }
    return *kept;
}

ListLookup Catalogue::listLookup() const {
    return [this](const std::string& identifier) -> const ListRecord& {
        return requireDataPointList(identifier);
    };
}

const ListRecord* Catalogue::list(const std::string& name) const {
    const auto found = lists_.find(name);
    return found == lists_.end() ? nullptr : &found->second;
}

std::string Catalogue::dataPointListFile(const std::string& name) const {
    const ListRecord* kept = list(name);
    return kept == nullptr ? std::string() : kept->file;
}

std::vector<uint16_t> Catalogue::sunSpecBases(const std::string& identifier) const {
    const DefinitionRecord* definition = findDefinition(identifier);
    if (definition != nullptr && definition->scan.sunspec) {
        return definition->scan.sunspec->baseAddresses;
    }
    return kSunSpecBases;
}

}  // namespace vantrel::catalogue
