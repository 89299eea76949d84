#pragma once

#include <string>
#include <vector>

namespace vantrel::tools {

// What the checker was asked to do.
struct CheckCommandLine {
    enum class Action { kCheck, kHelp, kVersion, kUsageError };
    Action action = Action::kCheck;
    std::vector<std::string> definitionDirectories;  // the service's fixed folders unless given
    std::vector<std::string> dataPointPlaces;        // each ends with '/'
    // The folder the service would start in, as given; empty for the current one.
    std::string folder;
    // Whether a list of the service's folders is read, whose first is relative to `folder`.
    bool serviceFolders = false;
    std::string error;  // for kUsageError
};

// Parses the arguments after the program name. Folders that are not given are the service's,
// with their relative ones taken in --folder.
CheckCommandLine parseCheckCommandLine(const std::vector<std::string>& arguments);

extern const char* const kCheckUsage;

}  // namespace vantrel::tools
