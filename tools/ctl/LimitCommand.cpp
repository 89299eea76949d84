/*
 * Sends one setExportLimit request and reports its outcome. The request is built from the command
 * line and the resolved connection. A JSON answer is printed before it is checked, so a script
 * sees it even when the command then fails; otherwise the single writes appear as a table above
 * the state and reason. Both forms end alike: a state other than "successful" leaves through
 * CtlError, which main turns into a message and an exit status.
 */
#include "Commands.h"
#include "CtlOutput.h"
#include "TextTable.h"
#include "ValueText.h"

namespace vantrel::ctl {

namespace {

std::string wordsText(const Json::Value& words) {
    std::string text;
    // A null or missing list has nothing to loop over, so its cell stays empty.
    for (const auto& word : words) {
        text += (text.empty() ? "" : " ") + valueText(word);
    }
    return text;
}

void printWrites(const Json::Value& writes) {
    TextTable table({"BLOCK", "ADDRESS", "VALUES", "STATE", "REASON"});
    for (const auto& write : writes) {
        table.add({valueText(write["block"]), valueText(write["address"]),
                   wordsText(write["values"]), write["state"].asString(),
                   write["reason"].asString()});
    }
    printText(table.text());
}

Json::Value limitParams(const CtlContext& context) {
    Json::Value params;
    params["connectionParams"] = resolveConnection(context);
    params["value"] = context.line.percent;
    params["nominalPower"] = context.line.nominalWatts;
    // Without a revert time the key is left out altogether, not sent as 0 or null.
    if (context.line.revertSeconds) {
        params["revertSeconds"] = *context.line.revertSeconds;
    }
    params["details"] = true;
    return params;
}

}  // namespace

int runLimit(const CtlContext& context) {
    const Json::Value result = context.client.call("setExportLimit", limitParams(context));
    if (context.line.json) {
        printJson(result);
    }
    // With details the service always gives an outcome, with the reason for a limit it could
    // not write (a link that did not open, a device without a limit register).
    if (!result.isObject() || !result.isMember("state")) {
        throw CtlError(kExitFailed, "nothing was written, and the service gave no reason");
    }
    if (!context.line.json) {
        // A missing "writes" reads as null here, so no bare table header is printed.
        if (result["writes"].isArray() && !result["writes"].empty()) {
            printWrites(result["writes"]);
        }
        printText("state: " + result["state"].asString() +
                  ", reason: " + result["reason"].asString() + "\n");
    }
    if (result["state"].asString() != "successful") {
        throw CtlError(kExitFailed, "the export limit was not set: " + result["reason"].asString());
    }
    return 0;
}

}  // namespace vantrel::ctl
