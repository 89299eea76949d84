#include "CheckCommandLine.h"

#include "catalogue/DeviceService.h"

namespace vantrel::tools {

const char* const kCheckUsage =
    "Usage: vantrel-catalogue-check [--devices DIR]... [--datapoints DIR]...\n"
    "\n"
    "Loads the device catalogue with the service's own loading code and reports every\n"
    "defect that the service would only meet when a request reads it: definition keys\n"
    "that are missing or do not convert, probe lengths outside 1 to 125, register blocks\n"
    "that one request cannot read, unknown field types and register types, word and byte\n"
    "orders, scale factors that name no sunssf or int16 field of their block, sentinels\n"
    "wider than their field, fields that run past their block, names that are not texts,\n"
    "export limit entries that cannot be written, and\n"
    "identifiers that an earlier definition hides. A file that does not load is reported\n"
    "as the one error that would stop the service.\n"
    "\n"
    "  --devices DIR     a folder of device definition files (*.yaml); repeat it to give\n"
    "                    several, in the order the service would read them\n"
    "  --datapoints DIR  a folder of datapoint list files (NAME.yaml); repeat it likewise;\n"
    "                    the first folder that has a list's file gives the list\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "Without --devices the service's folders are read: ./devices.d,\n"
    "/usr/share/vantrel/devices.d, /etc/vantrel/devices.d, /data/etc/vantrel/devices.d.\n"
    "Without --datapoints: ./datapoints.d/, /etc/vantrel/datapoints.d/,\n"
    "/usr/share/vantrel/datapoints.d/, /data/etc/vantrel/datapoints.d/.\n"
    "\n"
    "Each finding is one line on standard output, FILE:LINE:COLUMN: error|warning: message,\n"
    "then a summary line. The loading lines of the service go to standard error.\n"
    "Exit status: 0 without errors (warnings allowed), 1 with an error, 2 for a bad\n"
    "command line.\n";

namespace {

// The service appends "NAME.yaml" to a place, so a folder given without its slash gets one.
std::string asPlace(const std::string& folder) {
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

CheckCommandLine usageError(const std::string& message) {
    CheckCommandLine line;
    line.action = CheckCommandLine::Action::kUsageError;
    line.error = message;
    return line;
}

}  // namespace

CheckCommandLine parseCheckCommandLine(const std::vector<std::string>& arguments) {
    CheckCommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            line.action = CheckCommandLine::Action::kHelp;
            return line;
        }
        if (argument == "--version") {
            line.action = CheckCommandLine::Action::kVersion;
            return line;
        }
        const bool devices = argument == "--devices";
        if (!devices && argument != "--datapoints") {
            return usageError("unknown argument \"" + argument + "\"");
        }
        if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
            return usageError(argument + " needs a folder");
        }
        const std::string& folder = arguments[++i];
        if (devices) {
            line.definitionDirectories.push_back(folder);
        } else {
            line.dataPointPlaces.push_back(asPlace(folder));
        }
    }
    if (line.definitionDirectories.empty()) {
        line.definitionDirectories = DeviceService::defaultDefinitionDirectories();
    }
    if (line.dataPointPlaces.empty()) {
        line.dataPointPlaces = DeviceService::defaultDataPointPlaces();
    }
    return line;
}

}  // namespace vantrel::tools
