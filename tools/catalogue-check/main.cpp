/*
 * Runs the catalogue check from a terminal and splits its output in two: findings and the closing
 * summary go to standard output, while loading lines, folder accounts and problems go to standard
 * error. main settles help, version and usage errors first, then runs the check with standard
 * output redirected, and prints the findings only once the redirection has ended. The exit status
 * is 2 for a bad command line or a missing --folder, 1 when the check stops or finds errors, and 0
 * otherwise, even with warnings.
 */
#include "CheckCommandLine.h"

#include "catalogue/CatalogueCheck.h"
#include "common/Console.h"
#include "common/FileDescriptor.h"
#include "common/Version.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using vantrel::catalogue::CheckOutcome;
using vantrel::catalogue::FolderAccount;

// Loading prints its progress lines on standard output, as in the service. Here standard
// output carries the findings, which editors and scripts read, so while this object lives
// standard output goes to standard error.
class StdoutToStderr {
  public:
    // The duplicate is the only way back to the real standard output once dup2 has overwritten its
    // descriptor. Without a valid duplicate nothing is redirected, and the destructor then has
    // nothing to undo.
    StdoutToStderr() : saved_(::dup(STDOUT_FILENO)) {
        // Text already buffered belongs to the real standard output, so it has to leave before the
        // descriptor changes.
        std::fflush(stdout);
        if (saved_.valid()) {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
        }
    }
    StdoutToStderr(StdoutToStderr&&) = delete;
    StdoutToStderr& operator=(StdoutToStderr&&) = delete;
    ~StdoutToStderr() {
        // Loading lines still in stdio's buffer must go out while the descriptor points at
        // standard error; flushed after the dup2, they would land among the findings.
        std::fflush(stdout);
        if (saved_.valid()) {
            ::dup2(saved_.get(), STDOUT_FILENO);
        }
    }
    StdoutToStderr(const StdoutToStderr&) = delete;
    StdoutToStderr& operator=(const StdoutToStderr&) = delete;

  private:
    vantrel::FileDescriptor saved_;
};

// The outcome is computed before `redirect` is destroyed, so the whole check runs redirected and
// standard output is back when the caller gets the result.
CheckOutcome checkWithLoadingOnStderr(const vantrel::tools::CheckCommandLine& line) {
    const StdoutToStderr redirect;
    return vantrel::catalogue::checkFolders(line.definitionDirectories, line.dataPointPlaces);
}

// The folder whose "./devices.d" and "./datapoints.d/" are read, as the real path it is.
std::string serviceFolder(const vantrel::tools::CheckCommandLine& line) {
    // canonical resolves symbolic links and throws when the path does not exist, so this is called
    // inside main's try block.
    return fs::canonical(line.folder.empty() ? fs::current_path() : fs::path(line.folder)).string();
}

// "devices: ./devices.d: a.yaml, b.yaml": what each folder gave, on standard error beside the
// loading lines, so that a file in the wrong folder shows.
std::string describeFolder(const FolderAccount& account) {
    const bool definitions = account.kind == FolderAccount::Kind::kDefinitions;
    std::string text = std::string(definitions ? "devices: " : "datapoints: ") + account.folder;
    if (!account.exists) {
        return text + ": not found";
    }
    if (account.files.empty()) {
        return text + (definitions ? ": no *.yaml file" : ": no list taken from it");
    }
    for (std::size_t i = 0; i < account.files.size(); ++i) {
        text += (i == 0 ? ": " : ", ") + account.files[i];
    }
    return text;
}

std::string plural(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

std::string summary(const CheckOutcome& outcome) {
    // The error and warning counts follow in both cases, as in "checked 1 definition and 2
    // datapoint lists: 0 errors, 1 warning".
    std::string text = outcome.loaded
                           ? "checked " + plural(outcome.definitions, "definition") + " and " +
                                 plural(outcome.dataPointLists, "datapoint list")
                           : "the catalogue does not load";
    return text + ": " + plural(outcome.errors(), "error") + ", " +
           plural(outcome.warnings(), "warning");
}

}  // namespace

int main(int argc, char** argv) {
    const auto line =
        vantrel::tools::parseCheckCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (line.action == vantrel::tools::CheckCommandLine::Action::kHelp) {
        std::fputs(vantrel::tools::kCheckUsage, stdout);
        return 0;
    }
    if (line.action == vantrel::tools::CheckCommandLine::Action::kVersion) {
        std::puts(vantrel::versionLine("vantrel-catalogue-check").c_str());
        return 0;
    }
    if (line.action == vantrel::tools::CheckCommandLine::Action::kUsageError) {
        vantrel::console::err("vantrel-catalogue-check: " + line.error + " (see --help)");
        return 2;
    }
    // The overload with an error code does not throw, which matters here outside the try block: a
    // folder that cannot be examined counts as no folder.
    std::error_code unknown;
    if (!line.folder.empty() && !fs::is_directory(fs::path(line.folder), unknown)) {
        vantrel::console::err("vantrel-catalogue-check: --folder " + line.folder +
                              ": no such folder (see --help)");
        return 2;
    }
    CheckOutcome outcome;
    try {
        if (line.serviceFolders) {
            vantrel::console::err("folder: " + serviceFolder(line) +
                                  " (the service's working folder: its ./devices.d and "
                                  "./datapoints.d/ are read there)");
        }
        outcome = checkWithLoadingOnStderr(line);
    } catch (const std::exception& e) {
        vantrel::console::err(std::string("vantrel-catalogue-check: the check stopped: ") +
                              e.what());
        return 1;
    }
    for (const auto& account : outcome.folders) {
        vantrel::console::err(describeFolder(account));
    }
    for (const auto& finding : outcome.findings) {
        vantrel::console::out(vantrel::catalogue::formatFinding(finding));
    }
    vantrel::console::out(summary(outcome));
    // Warnings alone leave the status at 0, so a script fails only on errors.
    return outcome.errors() > 0 ? 1 : 0;
}
