/*
 * Turns the checker's arguments into one CheckCommandLine that says what to do and which folders
 * to read, and holds the usage text. The arguments are walked from left to right, and the first
 * help, version or error ends the walk. Folder lists that are still empty afterwards get the
 * catalogue's defaults, moved into the folder of --folder, which may therefore stand anywhere
 * among the options. Nothing here looks at the disk, so a folder that does not exist is not
 * noticed at this stage.
 */
#include "CheckCommandLine.h"

#include "catalogue/Catalogue.h"

namespace vantrel::tools {

// The default folders are spelled out here, while the parser takes them from catalogue::Catalogue.
// A change to those lists, or to their order, has to be repeated in this text.
const char* const kCheckUsage =
    "Usage: vantrel-catalogue-check [--devices DIR]... [--datapoints DIR]... [--folder DIR]\n"
    "\n"
    "Loads the device catalogue with the service's own loading code and reports every\n"
    "defect that the service would only meet when a request reads it: definition keys\n"
    "that are missing or do not convert, probe lengths outside 1 to 125, register blocks\n"
    "that one request cannot read, unknown field types and register types, word and byte\n"
    "orders, scale factors that name no sunssf or int16 field of their block, sentinels\n"
    "wider than their field, fields that run past their block, names that are not texts,\n"
    "export limit entries that cannot be written, and identifiers that an earlier\n"
    "definition hides. Every defect that stops the service's loading (a file that does\n"
    "not parse, a datapoint list that is not found, with the folders searched) is an\n"
    "error that ends in \"(the service does not start)\"; the check goes on past it, so\n"
    "one run reports every defect of every file. Past a field whose width is unknown,\n"
    "the fields that can be measured still count against their block (\"at least N\n"
    "registers\"). A catalogue without a definition is a warning.\n"
    "\n"
    "  --devices DIR     a folder of device definition files (*.yaml); repeat it to give\n"
    "                    several, in the order the service would read them\n"
    "  --datapoints DIR  a folder of datapoint list files (NAME.yaml); repeat it likewise;\n"
    "                    the first folder that has a list's file gives the list\n"
    "  --folder DIR      the folder the service would start in: its ./devices.d and\n"
    "                    ./datapoints.d/ are read there (default: the current folder);\n"
    "                    folders given with --devices and --datapoints are taken as given\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "Without --devices the service's folders are read: ./devices.d,\n"
    "/usr/share/vantrel/devices.d, /etc/vantrel/devices.d, /data/etc/vantrel/devices.d.\n"
    "Without --datapoints: ./datapoints.d/, /etc/vantrel/datapoints.d/,\n"
    "/usr/share/vantrel/datapoints.d/, /data/etc/vantrel/datapoints.d/.\n"
    "\n"
    "Each finding is one line on standard output, FILE:LINE:COLUMN: error|warning: message,\n"
    "then a summary line. Standard error carries the folder the service's relative\n"
    "folders are read in (\"folder: DIR ...\"), the loading lines of the service, and\n"
    "what each folder gave (\"devices: DIR: a.yaml, b.yaml\", \"datapoints: DIR/:\n"
    "meter.yaml\", \"... not found\").\n"
    "Exit status: 0 without errors (warnings allowed), 1 with an error, 2 for a bad\n"
    "command line.\n";

namespace {

// The service appends "NAME.yaml" to a place, so a folder given without its slash gets one.
std::string asPlace(const std::string& folder) {
    // Both "lists" and "lists/" become "lists/". An empty name would turn into the root folder,
    // but addFolder refuses it first.
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// Starts from a fresh result, so folders gathered before the error are dropped.
CheckCommandLine usageError(const std::string& message) {
    CheckCommandLine line;
    line.action = CheckCommandLine::Action::kUsageError;
    line.error = message;
    return line;
}

// The service's relative folders ("./devices.d") are relative to the folder it starts in.
std::vector<std::string> inFolder(std::vector<std::string> paths, const std::string& folder) {
    // Empty means that --folder was not given; the paths then stay relative to the current folder.
    if (folder.empty()) {
        return paths;
    }
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (auto& path : paths) {
        // With the folder "/srv", "./devices.d" becomes "/srv/devices.d", while
        // "/etc/vantrel/devices.d" does not start with "./" and stays as it is.
        if (path.compare(0, 2, "./") == 0) {
            path = prefix + path.substr(2);
        }
    }
    return paths;
}

// The option and its folder at `i`, which moves past the folder.
CheckCommandLine addFolder(CheckCommandLine line, const std::vector<std::string>& arguments,
                           std::size_t& i) {
    const std::string& option = arguments[i];
    // An empty folder is refused like a missing one. The --folder branch below relies on this,
    // since it reads an empty line.folder as not given yet.
    if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        return usageError(option + " needs a folder");
    }
    // Leaves the index on the folder, and the caller's loop then steps to the next option: an
    // option at 0 has its folder at 1, and the walk goes on at 2.
    const std::string& folder = arguments[++i];
    if (option == "--devices") {
        line.definitionDirectories.push_back(folder);
    } else if (option == "--datapoints") {
        // Only datapoint places get the closing slash; definition folders are kept as typed.
        // Repeated options append, so the order given is the order kept.
        line.dataPointPlaces.push_back(asPlace(folder));
    } else if (line.folder.empty()) {
        // The parser lets only three options through, so this branch can only be --folder. A new
        // option needs its own branch before it.
        line.folder = folder;
    } else {
        return usageError("--folder is given twice");
    }
    return line;
}

}  // namespace

CheckCommandLine parseCheckCommandLine(const std::vector<std::string>& arguments) {
    CheckCommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The first decisive argument wins: "--help --bogus" shows the help, while "--bogus
        // --help" is a usage error.
        if (argument == "--help" || argument == "-h") {
            line.action = CheckCommandLine::Action::kHelp;
            return line;
        }
        if (argument == "--version") {
            line.action = CheckCommandLine::Action::kVersion;
            return line;
        }
        if (argument != "--devices" && argument != "--datapoints" && argument != "--folder") {
            return usageError("unknown argument \"" + argument + "\"");
        }
        // The result is moved in and replaced by what comes back, which is either the extended
        // line or a fresh usage error.
        line = addFolder(std::move(line), arguments, i);
        if (line.action != CheckCommandLine::Action::kCheck) {
            return line;
        }
    }
    // Has to be worked out before the defaults are filled in, as the lists no longer show
    // afterwards where they came from. It is true as soon as one kind falls back to the defaults,
    // for example with --devices alone.
    line.serviceFolders = line.definitionDirectories.empty() || line.dataPointPlaces.empty();
    if (line.definitionDirectories.empty()) {
        // Only the defaults pass through inFolder. With "--folder /srv --devices ./mine" the
        // definitions are still read from "./mine", and just the datapoint defaults move to /srv.
        line.definitionDirectories =
            inFolder(catalogue::Catalogue::defaultDefinitionDirectories(), line.folder);
    }
    if (line.dataPointPlaces.empty()) {
        line.dataPointPlaces =
            inFolder(catalogue::Catalogue::defaultDataPointPlaces(), line.folder);
    }
    return line;
}

}  // namespace vantrel::tools
