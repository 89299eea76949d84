#include "catalogue/CatalogueCheck.h"

#include "catalogue/CatalogueLoadError.h"
#include "catalogue/CatalogueReader.h"
#include "catalogue/CheckReport.h"
#include "catalogue/DataPointListCheck.h"
#include "catalogue/DefinitionCheck.h"
#include "catalogue/DeviceService.h"
#include "common/Console.h"

#include <filesystem>
#include <map>
#include <memory>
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

void Report::add(const YAML::Node& at, Severity severity, const std::string& message) {
    const YAML::Mark mark = at.Mark();
    findings_.push_back(
        Finding{file_, oneBased(mark.line), oneBased(mark.column), severity, message});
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

// Each list once, however many definitions name it.
void checkNamedList(std::vector<Finding>& findings, const DeviceService& service,
                    const YAML::Node& definition, std::set<std::string>& checked) {
    const auto name = check::scalarAs<std::string>(definition["dataPointList"]);
    if (!name || !checked.insert(*name).second) {
        return;
    }
    const YAML::Node list = service.dataPointList(*name);
    if (!list.IsDefined()) {
        return;
    }
    check::Report report(findings, service.dataPointListFile(*name));
    check::checkDataPointList(report, list, *name);
}

constexpr const char* kNoStart = " (the service does not start)";

std::size_t countLists(const DeviceService& service) {
    std::set<std::string> names;
    for (const auto& definition : service.definitions()) {
        if (const auto name = check::scalarAs<std::string>(definition["dataPointList"])) {
            names.insert(*name);
        }
    }
    return names.size();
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
                   Severity::Error, message + " (the service does not start)"};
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
    std::vector<Finding> findings;
    std::map<std::string, std::string> firstPlaces;
    std::set<std::string> listsChecked;
    const auto& files = service.definitionFiles();
    std::size_t index = 0;
    for (const auto& definition : service.definitions()) {
        check::Report report(findings, index < files.size() ? files[index] : std::string());
        const std::string where = describeDefinition(definition, index);
        check::checkDefinition(report, definition, where);
        checkShadowing(report, definition, where, firstPlaces);
        checkNamedList(findings, service, definition, listsChecked);
        ++index;
    }
    return findings;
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
    CheckOutcome outcome;
    std::unique_ptr<const DeviceService> service;
    try {
        service = std::make_unique<const DeviceService>(definitionDirectories, dataPointPlaces);
    } catch (const CatalogueLoadError& e) {
        outcome.findings.push_back(loadFailure(e));
    } catch (const std::filesystem::filesystem_error& e) {
        const std::string file = e.path1().string();
        outcome.findings.push_back(Finding{file, file.empty() ? 0 : 1, file.empty() ? 0 : 1,
                                           Severity::Error, std::string(e.what()) + kNoStart});
    } catch (const std::exception& e) {
        outcome.findings.push_back(
            Finding{"", 0, 0, Severity::Error, std::string(e.what()) + kNoStart});
    }
    if (service) {
        // Outside the loading's catch: a fault of the check itself is no loading error.
        outcome.loaded = true;
        outcome.definitions = service->definitionCount();
        outcome.dataPointLists = countLists(*service);
        outcome.findings = checkCatalogue(*service);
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
