/*
 * Sorts the program's arguments into an action and a list of ignored ones, and puts together the
 * usage text. The folder lists in that text come from the catalogue's own defaults at the time of
 * the call, so help and loading name the same folders in the same order.
 */
#include "service/ServiceCommandLine.h"

#include "catalogue/Catalogue.h"

namespace vantrel {
namespace {

const char* const kUsageHead = R"(Usage: vantrel-modbusd [--help | --version]

Gives a controller on the network access to Modbus RTU devices (energy meters, PV inverters)
on serial buses: answers JSON-RPC 2.0 requests over HTTP on TCP port 8383 that list the
catalogue's models, discover devices on the serial ports, read their current values and
write export limits into inverters. It takes no options: any other argument is ignored, with
a warning.

  --help     this text
  --version  the version

The catalogue is read once, at start (vantrel-catalogue-check checks it first):
)";

const char* const kUsageTail = R"(
Relative folders are in the working folder (/var/lib/vantrel-modbusd under systemd).

Signals:
  SIGTERM, SIGINT  stop: no new connections, the running requests are answered (for 10 s at
                   most), then "Server stopped"; a second signal ends the service at once

Exit status:
  0  stopped by a signal; also when port 8383 cannot be opened ("Error starting Server"),
     which is retried under systemd
  1  the catalogue does not load (nothing is served), or the stop cut requests off

See vantrel-modbusd(8), vantrel-ctl(1), vantrel-catalogue-check(1), vantrel-rtu-sim(1).
)";

// One folder a line, indented under its heading.
std::string listed(const std::vector<std::string>& folders) {
    // Keeps the order given, since the usage text says that the first folder with a datapoint list
    // wins. An empty list gives no lines.
    std::string text;
    for (const auto& folder : folders) {
        text += "    " + folder + "\n";
    }
    return text;
}

}  // namespace

ServiceCommandLine parseServiceCommandLine(const std::vector<std::string>& arguments) {
    ServiceCommandLine line;
    for (const auto& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            // Returning here leaves later arguments unread, but those already ignored stay in the
            // list: "x --help" gives kHelp with "x" in `ignored`.
            line.action = ServiceCommandLine::Action::kHelp;
            return line;
        }
        if (argument == "--version") {
            line.action = ServiceCommandLine::Action::kVersion;
            return line;
        }
        line.ignored.push_back(argument);
    }
    return line;
}

std::string serviceUsage() {
    // The std::string in the second operand is needed: the head and the literal are both plain
    // character pointers, which cannot be added.
    return kUsageHead +
           std::string(
               "  device definitions: every *.yaml file of these folders, in this order\n") +
           listed(catalogue::Catalogue::defaultDefinitionDirectories()) +
           "  datapoint lists: NAME.yaml from the first of these folders that has it\n" +
           listed(catalogue::Catalogue::defaultDataPointPlaces()) + kUsageTail;
}

}  // namespace vantrel
