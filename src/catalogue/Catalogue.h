#pragma once

#include "catalogue/DefinitionRecord.h"
#include "catalogue/ListRecord.h"
#include "link/EndpointAllowList.h"

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel::catalogue {

// The catalogue of device models: the definition files of the definition folders and the
// datapoint lists they name, loaded once by the constructor and compiled into records; the
// YAML documents are dropped once compiled. Afterwards every read is const and leaves it
// unchanged, so any number of threads share it without a lock.
class Catalogue {
  public:
    // A datapoint list file as parsed, while the catalogue loads.
    struct ListDocument {
        YAML::Node root;
        std::string file;
    };
    using ListDocuments = std::map<std::string, ListDocument>;
    // Called for each definition once it and its list are loaded, with its nodes (which keep
    // their marks), its catalogue position, its file and the document of its list when this
    // definition is the first to name it: a check of the catalogue sees each list's document
    // once, before it is dropped.
    using DefinitionLoaded =
        std::function<void(const YAML::Node& definition, std::size_t index, const std::string& file,
                           const ListDocuments& lists)>;

    // Loads the definition files of these folders, in order, and the lists they name from the
    // first of the places (a prefix to which "<name>.yaml" is appended) that has each. Writes
    // the loading's console lines; raises CatalogueLoadError (or the file system's error) at
    // the first defect that stops the loading.
    Catalogue(const std::vector<std::string>& definitionDirectories,
              std::vector<std::string> dataPointPlaces, const DefinitionLoaded& loaded = {});
    // Moved, the records stay where they are; a copy would not point into itself.
    Catalogue(Catalogue&&) = default;
    Catalogue& operator=(Catalogue&&) = delete;
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;
    ~Catalogue() = default;

    static const std::vector<std::string>& defaultDefinitionDirectories();
    static const std::vector<std::string>& defaultDataPointPlaces();

    // Every definition, in catalogue order.
    const std::deque<DefinitionRecord>& definitions() const { return definitions_; }
    std::size_t definitionCount() const { return definitions_.size(); }
    // The file a definition came from.
    const std::string& definitionFile(const DefinitionRecord& definition) const {
        return files_[definition.file];
    }
    // The first definition whose "identifier" is this text byte for byte; null when none.
    const DefinitionRecord* findDefinition(const std::string& identifier) const;
    // The positions of every definition with this identifier, in catalogue order.
    std::vector<std::size_t> definitionsWith(const std::string& identifier) const;
    // The position of the first definition whose identifier does not read as a text.
    std::optional<std::size_t> firstUnreadableIdentifier() const { return firstUnreadable_; }

    // Identifier to "manufacturer, model", first definition of an identifier wins; writes on
    // standard error a line for each definition it leaves out.
    std::map<std::string, std::string> getSupportedModels() const;

    // The datapoint list of the first definition with this identifier, for a client's request:
    // when none matches, writes the console line and raises InvalidParams; a list name that
    // names no loaded list raises CatalogueError.
    const ListRecord& requireDataPointList(const std::string& identifier) const;
    // requireDataPointList, as the operations take it.
    ListLookup listLookup() const;
    // The compiled list of that name; null when none is loaded.
    const ListRecord* list(const std::string& name) const;
    // The file the list of that name was loaded from; empty when none is loaded.
    std::string dataPointListFile(const std::string& name) const;

    // The base addresses where the first definition with this identifier looks for "SunS": its
    // "sunspec" ones, or the usual three when it has none (or there is no such definition).
    std::vector<uint16_t> sunSpecBases(const std::string& identifier) const;

    // The Modbus TCP endpoints that the definitions list, the only ones requests may reach.
    const EndpointAllowList& allowedEndpoints() const { return allowedEndpoints_; }

  private:
    void loadDefinitionDirectory(const std::string& directory, const DefinitionLoaded& loaded);
    void loadDefinitionFile(const std::string& path, const DefinitionLoaded& loaded);
    void loadEntry(const YAML::Node& entry, const std::string& path, std::size_t position,
                   std::size_t file, const DefinitionLoaded& loaded);
    void addDefinition(const YAML::Node& definition, std::size_t file, const std::string& list);
    const std::string& loadDataPointList(const std::string& name, const std::string& namedIn,
                                         const YAML::Mark& namedAt);
    void noteEndpoints(const YAML::Node& definition);
    void writeLine(const std::string& line);
    static void writeLines(const std::vector<std::string>& lines);

    // The definitions of one identifier: the first and the last, linked by nextWithIdentifier.
    struct Group {
        uint32_t first;
        uint32_t last;
    };

    std::vector<std::string> dataPointPlaces_;
    std::vector<std::string> files_;
    std::deque<DefinitionRecord> definitions_;  // a record never moves once added
    std::unordered_map<std::string_view, Group> byIdentifier_;
    std::optional<std::size_t> firstUnreadable_;
    EndpointAllowList allowedEndpoints_;
    // Each list compiled once, when a definition first names it; no request reads YAML.
    std::map<std::string, const ListRecord> lists_;
    // The document of the list the definition being loaded was the first to name, until that
    // definition has been seen; the lines of the file being read.
    ListDocuments loadingLists_;
    std::vector<std::string>* pendingLines_ = nullptr;
};

}  // namespace vantrel::catalogue
