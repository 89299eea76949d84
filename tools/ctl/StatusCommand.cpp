/*
 * Asks the service for its status and prints it as JSON or as text. The text is built whole before
 * it is printed: a version and uptime line, then tables of serial lines and their devices, then
 * the background scans, with a sentence in place of a section that is empty. The line and device
 * tables share their count columns, so both go through header() and countRow(), which add the same
 * cells after the ones that name the row.
 */
#include "Commands.h"
#include "CtlOutput.h"
#include "StatusText.h"
#include "TextTable.h"

namespace vantrel::ctl {

namespace {

// The order must match the cells countRow() appends: six counts, then the two times. TextTable
// pads or cuts rows without complaint, so a mismatch would only show as values under the wrong
// heading.
const std::vector<std::string> kCountHeader = {
    "EXCHANGES", "TIMEOUTS",     "BAD FRAMES",         "EXCEPTIONS",
    "FOREIGN",   "LATE DRAINED", "LAST SUCCESS (UTC)", "LAST ERROR (UTC)"};

std::vector<std::string> header(std::vector<std::string> first) {
    first.insert(first.end(), kCountHeader.begin(), kCountHeader.end());
    return first;
}

// The cells of a line's or a device's counts, after the cells that name it.
std::vector<std::string> countRow(std::vector<std::string> row, const Json::Value& entry) {
    // asString() turns a number into its digits and null into empty text, so a count the service
    // leaves out gives an empty cell and the later cells keep their columns.
    for (const char* count : {"exchanges", "timeouts", "badFrames", "exceptions", "foreignAnswers",
                              "lateAnswersDrained"}) {
        row.push_back(entry[count].asString());
    }
    row.push_back(timeText(entry["lastSuccess"]));
    const Json::Value& error = entry["lastError"];
    // Time and reason share one cell. Without an error object, timeText() gets a null and gives
    // the same "-" as for a success that never happened.
    row.push_back(error.isObject() ? timeText(error["at"]) + "  " + error["reason"].asString()
                                   : timeText(Json::Value()));
    return row;
}

std::string linesTable(const Json::Value& lines) {
    TextTable table(header({"LINE"}));
    for (const Json::Value& line : lines) {
        table.add(countRow({line["port"].asString()}, line));
    }
    return table.text();
}

std::string devicesTable(const Json::Value& devices) {
    TextTable table(header({"LINE", "SLAVE"}));
    for (const Json::Value& device : devices) {
        table.add(countRow({device["port"].asString(), device["slave"].asString()}, device));
    }
    return table.text();
}

std::string scansTable(const Json::Value& scans) {
    TextTable table({"SCAN", "OPERATION", "PROBES", "ELAPSED", "FINDS"});
    for (const Json::Value& scan : scans) {
        // "finds" is read as a single value here, while progressSummary() counts the elements of
        // the "finds" in its own status.
        table.add({scan["scanId"].asString(), scan["operation"].asString(),
                   scan["probesDone"].asString() + " of " + scan["probesTotal"].asString(),
                   durationText(scan["elapsedSeconds"].asDouble()), scan["finds"].asString()});
    }
    return table.text();
}

std::string statusText(const Json::Value& status) {
    std::string text = "vantrel-modbusd " + status["version"].asString() + ", up " +
                       durationText(status["uptimeSeconds"].asDouble()) + "\n\n";
    const Json::Value& lines = status["lines"];
    // Devices are listed only together with lines, so an empty line list drops both tables.
    if (!lines.isArray() || lines.empty()) {
        text += "No serial line has been used since the service started.\n";
    } else {
        text += linesTable(lines) + "\n" + devicesTable(status["devices"]);
    }
    const Json::Value& scans = status["scans"];
    text += "\n";
    text +=
        scans.isArray() && !scans.empty() ? scansTable(scans) : "No background scan is running.\n";
    return text;
}

}  // namespace

int runStatus(const CtlContext& context) {
    const Json::Value status = context.client.call("getStatus", Json::Value(Json::objectValue));
    if (context.line.json) {
        printJson(status);
        return 0;
    }
    printText(statusText(status));
    return 0;
}

}  // namespace vantrel::ctl
