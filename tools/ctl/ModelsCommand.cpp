/*
 * Fetches the supported models with one call and prints them as JSON or as a table with a row for
 * each identifier.
 */
#include "Commands.h"
#include "CtlOutput.h"
#include "TextTable.h"

namespace vantrel::ctl {

namespace {

// The service describes a model as "manufacturer, model".
std::vector<std::string> modelRow(const std::string& identifier, const std::string& text) {
    // Only the first separator splits: "A, B, C" gives "A" and "B, C". A text without one goes
    // whole under MANUFACTURER.
    const auto comma = text.find(", ");
    if (comma == std::string::npos) {
        return {identifier, text, ""};
    }
    return {identifier, text.substr(0, comma), text.substr(comma + 2)};
}

}  // namespace

int runModels(const CtlContext& context) {
    Json::Value params;
    params["name"] = "";
    const Json::Value models = context.client.call("getSupportedModels", params);
    if (context.line.json) {
        printJson(models);
        return 0;
    }
    // getMemberNames below needs an object, so other answers stop here. An empty catalogue is not
    // a failure and exits with 0.
    if (!models.isObject() || models.empty()) {
        printText("The catalogue holds no models.\n");
        return 0;
    }
    TextTable table({"IDENTIFIER", "MANUFACTURER", "MODEL"});
    for (const auto& identifier : models.getMemberNames()) {
        const Json::Value& text = models[identifier];
        table.add(modelRow(identifier, text.isString() ? text.asString() : ""));
    }
    printText(table.text());
    return 0;
}

}  // namespace vantrel::ctl
