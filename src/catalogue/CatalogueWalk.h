#pragma once

#include "catalogue/CatalogueCheck.h"

#include <yaml-cpp/yaml.h>

#include <map>
#include <string>
#include <vector>

namespace vantrel::catalogue {

// The checker's own reading of the catalogue folders, by the service's rules (the folders in
// order, the "*.yaml" files of each, "DeviceList", the first place that has a list), except
// that a defect that stops the service's loading is reported and the walk goes on past it:
// a file that does not parse is left out, an entry that is not a mapping too, and a definition
// whose list is not found or does not parse is kept without its list. So one run can report
// every defect of every file, and each of them says what stops the start.
struct CatalogueWalk {
    // A datapoint list as walked, with the file it came from.
    struct List {
        YAML::Node root;
        std::string file;
    };

    std::vector<Finding> findings;  // the defects that stop the service's loading
    YAML::Node definitions{YAML::NodeType::Sequence};  // every definition, in catalogue order
    std::vector<std::string> definitionFiles;          // index for index with `definitions`
    std::map<std::string, List> lists;                 // by name, as first found
    std::vector<FolderAccount> folders;  // the definition folders, then the datapoint places
};

CatalogueWalk walkCatalogue(const std::vector<std::string>& definitionDirectories,
                            const std::vector<std::string>& dataPointPlaces);

}  // namespace vantrel::catalogue
