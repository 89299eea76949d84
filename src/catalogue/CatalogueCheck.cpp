#include "catalogue/CatalogueCheck.h"

#include "catalogue/CatalogueLoadError.h"
#include "catalogue/CatalogueReader.h"
#include "catalogue/CatalogueWalk.h"
#include "catalogue/CheckReport.h"
#include "catalogue/DataPointListCheck.h"
#include "catalogue/DefinitionCheck.h"
#include "catalogue/DeviceService.h"
#include "common/Console.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace vantrel::catalogue {
namespace check {

namespace {

// yaml-cpp counts from 0 and marks nodes without a position (an empty document) with -1;
// a finding always points at a line an editor can open.
int oneBased(int position) {
    return position < 0 ? 1 : position + 1;
}

}  // namespace

void Report::errorAt(const YAML::Mark& mark, const std::string& message) {
    add(mark, Severity::Error, message);
}

void Report::add(const YAML::Mark& mark, Severity severity, const std::string& message) {
    findings_.push_back(
        Finding{file_, oneBased(mark.line), oneBased(mark.column), severity, message});
}

Finding fileSystemFailure(const std::filesystem::filesystem_error& error) {
    const std::string file = error.path1().string();
    return Finding{file, file.empty() ? 0 : 1, file.empty() ? 0 : 1, Severity::Error,
                   std::string(error.what()) + kNoStart};
}

std::string placeOf(const std::string& file, const YAML::Node& node) {
    const YAML::Mark mark = node.Mark();
    return file + ":" + std::to_string(oneBased(mark.line)) + ":" +
           std::to_string(oneBased(mark.column));
}

std::string shown(const YAML::Node& node) {
    if (node.IsScalar()) {
        return "\"" + node.Scalar() + "\"";
    }
    if (node.IsSequence()) {
        return "a list";
    }
    if (node.IsMap()) {
        return "a mapping";
    }
    return "null";
}

}  // namespace check

namespace {

// Operations take the first definition of an identifier, so a later one with the same
// identifier is read only by discovery; an integrator who adds an override in a later
// folder gets the earlier definition and should hear of it.
void checkShadowing(check::Report& report, const YAML::Node& definition, const std::string& where,
                    std::map<std::string, std::string>& firstPlaces) {
    const auto identifier = check::scalarAs<std::string>(definition["identifier"]);
    if (!identifier) {
        return;
    }
    const YAML::Node node = definition["identifier"];
    const auto [first, inserted] =
        firstPlaces.emplace(*identifier, check::placeOf(report.file(), node));
    if (!inserted) {
        report.warning(node, where + ": identifier \"" + *identifier + "\" is already defined at " +
                                 first->second +
                                 "; getCurrentData and setExportLimit use that definition");
    }
}

// The service starts with an empty catalogue and says nothing of it; an integrator who put the
// files in the wrong folder would learn of it only when discovery finds nothing.
constexpr const char* kEmptyCatalogue =
    "the catalogue has no device definition, so the service would start with nothing to "
    "discover or read";

// A datapoint list as the check sees it, with its file; an undefined root when none is loaded.
struct NamedListSource {
    YAML::Node root;
    std::string file;
};
using FindList = std::function<NamedListSource(const std::string&)>;

// Each list once, however many definitions name it.
void checkNamedList(std::vector<Finding>& findings, const FindList& findList,
                    const YAML::Node& definition, std::set<std::string>& checked) {
    const auto name = check::scalarAs<std::string>(definition["dataPointList"]);
    if (!name || !checked.insert(*name).second) {
        return;
    }
    const NamedListSource list = findList(*name);
    if (!list.root.IsDefined()) {
        return;
    }
    check::Report report(findings, list.file);
    check::checkDataPointList(report, list.root, *name);
}

// Every definition, its list and the identifiers it hides, in catalogue order.
std::vector<Finding> checkDefinitions(const YAML::Node& definitions,
                                      const std::vector<std::string>& files,
                                      const FindList& findList) {
    std::vector<Finding> findings;
    std::map<std::string, std::string> firstPlaces;
    std::set<std::string> listsChecked;
    std::size_t index = 0;
    for (const auto& definition : definitions) {
        check::Report report(findings, index < files.size() ? files[index] : std::string());
        const std::string where = describeDefinition(definition, index);
        check::checkDefinition(report, definition, where);
        checkShadowing(report, definition, where, firstPlaces);
        checkNamedList(findings, findList, definition, listsChecked);
        ++index;
    }
    return findings;
}

Finding loadFailure(const CatalogueLoadError& error) {
    std::string message = error.what();
    const std::string prefix = error.file() + ": ";
    if (!error.file().empty() && message.compare(0, prefix.size(), prefix) == 0) {
        message.erase(0, prefix.size());
    }
    const int line = error.line() < 0 ? 1 : error.line() + 1;
    const int column = error.column() < 0 ? 1 : error.column() + 1;
    return Finding{error.file(), error.file().empty() ? 0 : line, error.file().empty() ? 0 : column,
                   Severity::Error, message + check::kNoStart};
}

// The error that stops the service's own loading of these folders; nothing when it loads.
std::optional<Finding> serviceLoadFailure(const std::vector<std::string>& definitionDirectories,
                                          const std::vector<std::string>& dataPointPlaces) {
    try {
        const DeviceService service(definitionDirectories, dataPointPlaces);
    } catch (const CatalogueLoadError& e) {
        return loadFailure(e);
    } catch (const std::filesystem::filesystem_error& e) {
        return check::fileSystemFailure(e);
    } catch (const std::exception& e) {
        return Finding{"", 0, 0, Severity::Error, std::string(e.what()) + check::kNoStart};
    }
    return std::nullopt;
}

// The walk finds what stops the service at the same place, in its own words (a missing list
// with the places searched); only should the two readings ever differ is the service's error
// shown as well, first, since it is the one that decides.
void addServiceFailure(std::vector<Finding>& findings, const Finding& failure) {
    const auto samePlace = [&failure](const Finding& finding) {
        return finding.file == failure.file && finding.line == failure.line &&
               finding.column == failure.column && finding.severity == Severity::Error;
    };
    if (std::none_of(findings.begin(), findings.end(), samePlace)) {
        findings.insert(findings.begin(), failure);
    }
}

std::string position(const Finding& finding) {
    if (finding.file.empty()) {
        return "";
    }
    return finding.file + ":" + std::to_string(finding.line) + ":" +
           std::to_string(finding.column) + ": ";
}

}  // namespace

std::string formatFinding(const Finding& finding) {
    const char* label = finding.severity == Severity::Error ? "error: " : "warning: ";
    return position(finding) + label + finding.message;
}

std::string formatAsWarning(const Finding& finding) {
    return position(finding) + "warning: " + finding.message;
}

std::vector<Finding> checkCatalogue(const DeviceService& service) {
    return checkDefinitions(service.definitions(), service.definitionFiles(),
                            [&service](const std::string& name) {
                                return NamedListSource{service.dataPointListDocument(name),
                                                       service.dataPointListFile(name)};
                            });
}

std::size_t CheckOutcome::errors() const {
    std::size_t count = 0;
    for (const auto& finding : findings) {
        count += finding.severity == Severity::Error ? 1 : 0;
    }
    return count;
}

std::size_t CheckOutcome::warnings() const {
    return findings.size() - errors();
}

CheckOutcome checkFolders(const std::vector<std::string>& definitionDirectories,
                          const std::vector<std::string>& dataPointPlaces) {
    const std::optional<Finding> failure =
        serviceLoadFailure(definitionDirectories, dataPointPlaces);
    // Outside the loading's catch: a fault of the check itself is no loading error.
    CatalogueWalk walk = walkCatalogue(definitionDirectories, dataPointPlaces);
    CheckOutcome outcome;
    outcome.loaded = !failure;
    outcome.findings = std::move(walk.findings);
    if (failure) {
        addServiceFailure(outcome.findings, *failure);
    }
    const auto findList = [&walk](const std::string& name) {
        const auto found = walk.lists.find(name);
        return found == walk.lists.end()
                   ? NamedListSource{YAML::Node(YAML::NodeType::Undefined), ""}
                   : NamedListSource{found->second.root, found->second.file};
    };
    for (auto& finding : checkDefinitions(walk.definitions, walk.definitionFiles, findList)) {
        outcome.findings.push_back(std::move(finding));
    }
    outcome.definitions = walk.definitionFiles.size();
    outcome.dataPointLists = walk.lists.size();
    outcome.folders = std::move(walk.folders);
    if (outcome.loaded && outcome.definitions == 0) {
        outcome.findings.push_back(Finding{"", 0, 0, Severity::Warning, kEmptyCatalogue});
    }
    return outcome;
}

void warnAboutCatalogue(const DeviceService& service) {
    // The check only advises: whatever happens in it, the service starts as it would without.
    try {
        for (const auto& finding : checkCatalogue(service)) {
            console::warn(formatAsWarning(finding));
        }
    } catch (const std::exception& e) {
        console::warn(std::string("warning: the catalogue check stopped: ") + e.what());
    }
}

}  // namespace vantrel::catalogue
