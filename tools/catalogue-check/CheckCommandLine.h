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
    std::string error;                               // for kUsageError
};

// Parses the arguments after the program name. Folders that are not given are the service's.
CheckCommandLine parseCheckCommandLine(const std::vector<std::string>& arguments);

extern const char* const kCheckUsage;

}  // namespace vantrel::tools
