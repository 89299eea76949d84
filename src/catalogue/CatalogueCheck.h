#pragma once

#include "catalogue/Catalogue.h"

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantrel::catalogue {

enum class Severity { Warning, Error };

// One defect of the catalogue, at the YAML node where it stands.
struct Finding {
    std::string file;  // empty when no file can be named (a folder that cannot be listed)
    int line = 0;      // 1-based; 0 when unknown
    int column = 0;    // 1-based; 0 when unknown
    Severity severity = Severity::Error;
    std::string message;
};

// "FILE:LINE:COLUMN: error: message" (or "warning: "), the form editors and CI logs link to.
std::string formatFinding(const Finding& finding);
// The same line with "warning: " whatever the severity: the service starts anyway.
std::string formatAsWarning(const Finding& finding);

// A datapoint list as the check sees it, with its file; an undefined root when none is loaded.
struct NamedListSource {
    YAML::Node root;
    std::string file;
};

// Every defect of a catalogue that loading accepts but a request would meet later: definition
// keys that are missing or do not convert, probe lengths the bus refuses, blocks that cannot be
// read in one request, field entries that decoding rejects or that run past their block, export
// limit entries that cannot be written, and identifiers that an earlier definition hides. Given
// the definitions one after the other, in catalogue order, it reports each defect once, in that
// order.
class DefinitionsCheck {
  public:
    void definition(const YAML::Node& definition, std::size_t index, const std::string& file,
                    const std::function<NamedListSource(const std::string&)>& findList);
    const std::vector<Finding>& findings() const { return findings_; }
    std::vector<Finding>& findings() { return findings_; }

  private:
    std::vector<Finding> findings_;
    std::map<std::string, std::string> firstPlaces_;
    std::set<std::string> listsChecked_;
};

// The same check made while the service's catalogue loads, on the loading's own nodes, since
// the catalogue keeps none. It only advises: whatever happens in it, the loading goes on.
class LoadingCheck {
  public:
    // What the catalogue's loading calls for each definition.
    Catalogue::DefinitionLoaded observer();
    // The findings; empty when the check stopped.
    std::vector<Finding> findings() const;
    // What stopped the check, if anything did.
    const std::optional<std::string>& stopped() const { return stopped_; }
    // Writes each finding to standard error as a warning line, or the line that says why the
    // check stopped.
    void warn() const;

  private:
    DefinitionsCheck check_;
    std::optional<std::string> stopped_;
};

// What a check found in one folder: a definition folder's "*.yaml" files, or the datapoint
// list files taken from a datapoint list place.
struct FolderAccount {
    enum class Kind { kDefinitions, kDataPoints };
    Kind kind = Kind::kDefinitions;
    std::string folder;  // as given: a definition folder, or a place ending in '/'
    bool exists = false;
    std::vector<std::string> files;  // file names, in the order they were read
};

// What a check of folders found, and how much it looked at.
struct CheckOutcome {
    std::vector<Finding> findings;
    bool loaded = false;  // false: loading stopped, as it would stop the service
    std::size_t definitions = 0;
    std::size_t dataPointLists = 0;
    std::vector<FolderAccount> folders;  // the definition folders, then the datapoint places
    std::size_t errors() const;
    std::size_t warnings() const;
};

// Loads the catalogue from these folders with the service's own loading code, which says
// whether the service starts; then reads the folders again by the same rules without stopping
// at a defect, and checks everything that reads. Every defect that stops the loading is an
// error finding (first those, in the order read; then the other findings in catalogue order),
// and a catalogue that loads without a single definition gives a warning.
CheckOutcome checkFolders(const std::vector<std::string>& definitionDirectories,
                          const std::vector<std::string>& dataPointPlaces);

}  // namespace vantrel::catalogue
