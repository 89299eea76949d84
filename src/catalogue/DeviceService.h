#pragma once

#include "catalogue/DefinitionReader.h"
#include "catalogue/ListRecord.h"
#include "control/ExportLimitRequest.h"
#include "link/ConnectionParams.h"
#include "link/EndpointAllowList.h"

#include <json/value.h>
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantrel {

// Owns the catalogue of device models and carries out every RPC operation. The catalogue is
// written only by the constructor; afterwards every read is const, so the 50 worker threads
// share it without a lock. Definitions are not kept as yaml-cpp nodes (about 470 bytes a
// node, some fifteen nodes a definition): the loading keeps each definition file's text and
// works out what requests need of it, and whole definitions are parsed again from that text
// for the rare operations that walk them (discovery, the catalogue check).
class DeviceService {
  public:
    // Run on the service once the whole catalogue is loaded, before the constructor returns:
    // definitions() then gives the loading's own nodes instead of parsing the files again.
    using AfterLoading = std::function<void(const DeviceService&)>;

    // Loads the catalogue from the fixed folders.
    explicit DeviceService(const AfterLoading& afterLoading = {});
    // Loads it from the given definition folders and datapoint list places (each place is a
    // prefix to which "<name>.yaml" is appended). For tests.
    DeviceService(const std::vector<std::string>& definitionDirectories,
                  std::vector<std::string> dataPointPlaces, const AfterLoading& afterLoading = {});

    // Identifier to "manufacturer, model", first definition of an identifier wins.
    std::map<std::string, std::string> getSupportedModels() const;
    // The register blocks of the datapoint list of the first definition with this identifier:
    // bounds, register type, fields and whether each takes the export limit. No bus traffic.
    // An unknown identifier raises InvalidParams, as in the requests that read a device.
    void getDataPointList(const std::string& identifier, Json::Value& result) const;
    // Reads one block (0..n-1) or every block (-1) of a device and appends the decoded objects;
    // with details, the result is {"values": those objects, "errors": the blocks not read}.
    void getCurrentData(Json::Value& result, const ConnectionParams& params, int block,
                        bool details = false) const;
    // Scans for the devices of every definition with this identifier, appending each find.
    // Different serial lines are probed side by side; the answer is that of the probes made
    // one after the other.
    void discoverDevices(const std::string& identifier, Json::Value& result) const;
    // Runs discoverDevices once per definition of the catalogue, into one result.
    void discoverAllDevices(Json::Value& result) const;
    // Writes the export limit (percent of nominalPower) into the device, with the revert time
    // and enable registers its blocks have; fills state and reason (and writes, with details).
    void setExportLimit(Json::Value& result, const ConnectionParams& params,
                        const ExportLimitRequest& request) const;

    // Every definition, in catalogue order: a sequence parsed anew from the files' texts as
    // they were loaded, so each node keeps its line and column in its file. Costs a parse of
    // every definition file; no request path calls it.
    YAML::Node definitions() const;
    // Runs `use` with definitions() for an operation of the running service (a discovery's
    // plan): callers take turns and the parse is made on one thread of its own, so that a
    // catalogue's nodes are held once at the most, and given back after each turn.
    void withDefinitions(const std::function<void(const YAML::Node&)>& use) const;
    // How many definitions the catalogue has, without parsing them.
    std::size_t definitionCount() const { return places_.size(); }
    // The first definition whose "identifier" equals `identifier` byte for byte; an undefined
    // node when there is none. A definition whose identifier is a list or mapping never matches.
    // Parses that definition's file.
    const YAML::Node findDefinition(const std::string& identifier) const;
    // The datapoint list of the first definition with this identifier, for a client's request:
    // when none matches, writes the console line and raises InvalidParams; a list name that
    // does not read or names no loaded list raises CatalogueError. Parses nothing.
    const catalogue::ListRecord& requireDataPointList(const std::string& identifier) const;
    // requireDataPointList, for the operations that take their list from a lookup.
    catalogue::ListLookup listLookup() const;
    // The loaded datapoint list of that name; null when none is loaded.
    const catalogue::ListRecord* dataPointList(const std::string& name) const;
    // The document of the list of that name, for the catalogue check: its file parsed again (a
    // document kept after its compiling would hold the holes it leaves in the heap); an
    // undefined node when none is loaded.
    YAML::Node dataPointListDocument(const std::string& name) const;

    // The file each definition came from, index for index with definitions(); the catalogue
    // check names these files in its findings.
    const std::vector<std::string>& definitionFiles() const { return definitionFiles_; }
    // The file the list of that name was loaded from; empty when none is loaded.
    std::string dataPointListFile(const std::string& name) const;

    // The Modbus TCP endpoints that the definitions list, the only ones requests may reach.
    const EndpointAllowList& allowedEndpoints() const { return allowedEndpoints_; }

    static const std::vector<std::string>& defaultDefinitionDirectories();
    static const std::vector<std::string>& defaultDataPointPlaces();

  private:
    void loadDefinitionDirectory(const std::string& directory);
    void loadDefinitionFile(const std::string& path);
    void addDefinition(const YAML::Node& definition, std::size_t file, std::size_t position);
    void loadDataPointList(const std::string& name, const std::string& namedIn,
                           const YAML::Mark& namedAt);
    void noteRequestTarget(const YAML::Node& definition, std::size_t index);
    void noteSupportedModel(const YAML::Node& definition, std::size_t index);
    void noteEndpoints(const YAML::Node& definition);

    // A definition file that gave definitions, with its text as it was parsed: the file may
    // change on disk, the catalogue does not.
    struct DefinitionFile {
        std::string path;
        std::string text;
    };
    // Where a definition stands: its file (index into files_) and its entry of "DeviceList".
    struct DefinitionPlace {
        std::size_t file = 0;
        std::size_t position = 0;
    };
    // What requireDataPointList gives for the first definition of an identifier, worked out
    // at the loading from its node: the list name, or the CatalogueError text it raises.
    struct RequestTarget {
        std::size_t definition = 0;
        std::string listName;
        std::optional<std::string> error;
    };

    std::vector<std::string> dataPointPlaces_;
    std::vector<DefinitionFile> files_;
    std::vector<DefinitionPlace> places_;
    std::vector<std::string> definitionFiles_;
    std::unordered_map<std::string, RequestTarget> firstByIdentifier_;
    // getSupportedModels's answer and the lines it writes for every unreadable definition.
    std::map<std::string, std::string> supportedModels_;
    std::vector<std::string> modelsLeftOut_;
    EndpointAllowList allowedEndpoints_;
    // Every definition's node, only while the constructor runs.
    std::optional<YAML::Node> loadingDefinitions_;
    mutable catalogue::DefinitionReader reader_;
    // Each list compiled once, when a definition first names it; no request reads YAML.
    std::map<std::string, const catalogue::ListRecord> dataPointLists;
};

}  // namespace vantrel
