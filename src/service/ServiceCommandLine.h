#pragma once

#include <string>
#include <vector>

namespace vantrel {

// What the service was asked to do. It takes no options of its own: --help and --version
// print and end; any other argument is ignored, as it always was, but named on the console.
struct ServiceCommandLine {
    enum class Action { kServe, kHelp, kVersion };
    Action action = Action::kServe;
    std::vector<std::string> ignored;  // for kServe
};

// Parses the arguments after the program name; the first of --help (-h) and --version wins.
ServiceCommandLine parseServiceCommandLine(const std::vector<std::string>& arguments);

// The --help text: what the service serves, its catalogue folders, signals and exit statuses.
std::string serviceUsage();

}  // namespace vantrel
