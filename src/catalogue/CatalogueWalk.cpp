#include "catalogue/CatalogueWalk.h"

#include "catalogue/CheckReport.h"
#include "common/ConsoleText.h"

#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

namespace vantrel::catalogue {
namespace {

namespace fs = std::filesystem;

using check::kNoStart;

// As the service selects definition files: the extension is everything from the last dot on.
bool hasYamlExtension(const std::string& fileName) {
    const auto dot = fileName.rfind('.');
    return dot != std::string::npos && fileName.compare(dot, std::string::npos, ".yaml") == 0;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    for (const auto& each : texts) {
        text += (text.empty() ? "" : ", ") + each;
    }
    return text;
}

class Walker {
  public:
    explicit Walker(const std::vector<std::string>& dataPointPlaces) : places_(dataPointPlaces) {
        for (const auto& place : places_) {
            std::error_code unknown;  // a place that cannot be examined is searched all the same
            placeAccounts_.push_back(FolderAccount{
                FolderAccount::Kind::kDataPoints, place, fs::exists(fs::path(place), unknown), {}});
        }
    }

    void definitionFolder(const std::string& directory);
    CatalogueWalk result();

  private:
    std::optional<YAML::Node> load(const std::string& path);
    void definitionFile(const std::string& path);
    void entry(check::Report& report, const YAML::Node& entry, std::size_t position);
    void list(check::Report& report, const YAML::Node& nameNode);
    bool exists(const std::string& path);

    const std::vector<std::string>& places_;
    std::vector<FolderAccount> placeAccounts_;  // index for index with places_
    std::set<std::string> listFilesFound_;      // loaded or not, each is reported once
    CatalogueWalk walk_;
};

// A folder that cannot be examined or listed is reported, with the files listed before that.
void Walker::definitionFolder(const std::string& directory) {
    FolderAccount account{FolderAccount::Kind::kDefinitions, directory, false, {}};
    std::vector<std::string> paths;
    try {
        account.exists = fs::exists(fs::path(directory));
        if (account.exists) {
            for (const auto& item : fs::directory_iterator(fs::path(directory))) {
                const std::string fileName = item.path().filename().string();
                if (hasYamlExtension(fileName)) {
                    account.files.push_back(fileName);
                    paths.push_back(directory + "/" + fileName);
                }
            }
        }
    } catch (const fs::filesystem_error& e) {
        walk_.findings.push_back(check::fileSystemFailure(e));
    }
    walk_.folders.push_back(std::move(account));
    for (const auto& path : paths) {
        definitionFile(path);
    }
}

CatalogueWalk Walker::result() {
    walk_.folders.insert(walk_.folders.end(), placeAccounts_.begin(), placeAccounts_.end());
    return std::move(walk_);
}

// The document of a file, as the service's loading reads it; nothing, and the finding, when
// it does not load.
std::optional<YAML::Node> Walker::load(const std::string& path) {
    check::Report report(walk_.findings, path);
    std::error_code unknown;
    if (fs::is_directory(fs::path(path), unknown)) {
        report.errorAt(YAML::Mark::null_mark(), std::string("Is a directory") + kNoStart);
        return std::nullopt;
    }
    try {
        return YAML::LoadFile(path);
    } catch (const YAML::Exception& e) {
        report.errorAt(e.mark, e.what() + std::string(kNoStart));
    } catch (const std::exception& e) {
        report.errorAt(YAML::Mark::null_mark(), e.what() + std::string(kNoStart));
    }
    return std::nullopt;
}

void Walker::definitionFile(const std::string& path) {
    const auto root = load(path);
    if (!root) {
        return;
    }
    check::Report report(walk_.findings, path);
    if (root->IsScalar()) {
        report.error(*root, std::string("the root is a single text, not a mapping") + kNoStart);
        return;
    }
    const YAML::Node list = root->IsMap() ? (*root)["DeviceList"] : YAML::Node();
    if (!list.IsDefined()) {
        return;
    }
    if (list.IsMap()) {
        report.error(list, std::string("\"DeviceList\" is a mapping, not a sequence") + kNoStart);
        return;
    }
    if (!list.IsSequence()) {
        return;
    }
    std::size_t position = 0;
    for (const auto& each : list) {
        entry(report, each, position++);
    }
}

// An entry that is no mapping is no definition; one whose list is missing still is, and its
// other keys are checked.
void Walker::entry(check::Report& report, const YAML::Node& entry, std::size_t position) {
    const std::string where = "entry " + std::to_string(position) + " of \"DeviceList\"";
    if (!entry.IsMap()) {
        report.error(entry, where + " is not a mapping" + kNoStart);
        return;
    }
    const YAML::Node name = entry["dataPointList"];
    if (!name.IsDefined() || !(name.IsScalar() || name.IsNull())) {
        report.error(name.IsDefined() ? name : entry,
                     where + " has no text \"dataPointList\"" + kNoStart);
    } else {
        list(report, name);
    }
    walk_.definitions.push_back(entry);
    walk_.definitionFiles.push_back(report.file());
}

bool Walker::exists(const std::string& path) {
    try {
        return fs::exists(fs::path(path));
    } catch (const fs::filesystem_error& e) {
        walk_.findings.push_back(check::fileSystemFailure(e));
        return false;
    }
}

// The first place that has the list's file gives it; a missing list names every place looked
// in, since a misspelt name and a file in the wrong folder look alike.
void Walker::list(check::Report& report, const YAML::Node& nameNode) {
    const std::string name = nameNode.as<std::string>();  // a null value reads as "null"
    if (listFilesFound_.count(name) != 0) {
        return;
    }
    for (std::size_t index = 0; index < places_.size(); ++index) {
        const std::string path = places_[index] + name + ".yaml";
        if (!exists(path)) {
            continue;
        }
        listFilesFound_.insert(name);
        placeAccounts_[index].files.push_back(name + ".yaml");
        if (const auto root = load(path)) {
            walk_.lists.emplace(name, CatalogueWalk::List{*root, path});
        }
        return;
    }
    report.error(nameNode, text::kUnableToFindDataPointList + name + kNoStart + "; searched for " +
                               name + ".yaml in " + joined(places_));
}

}  // namespace

CatalogueWalk walkCatalogue(const std::vector<std::string>& definitionDirectories,
                            const std::vector<std::string>& dataPointPlaces) {
    Walker walker(dataPointPlaces);
    for (const auto& directory : definitionDirectories) {
        walker.definitionFolder(directory);
    }
    return walker.result();
}

}  // namespace vantrel::catalogue
