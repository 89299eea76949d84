#include "Commands.h"
#include "CtlOutput.h"
#include "TextTable.h"
#include "ValueText.h"
#include "link/ConnectionParams.h"

#include <algorithm>
#include <map>
#include <vector>

namespace vantrel::ctl {

namespace {

constexpr int kWholeRequest = -1;  // the block of an error that struck every block

// With details, the service answers {"values": what it read, "errors": why blocks were not}.
Json::Value currentData(const CtlContext& context, const std::string& connection, int block) {
    Json::Value params;
    params["connectionParams"] = connection;
    params["block"] = block;
    params["details"] = true;
    const Json::Value answer = context.client.call("getCurrentData", params);
    return answer.isObject() ? answer : Json::Value(Json::objectValue);
}

// The reason the service gave for each block it did not read.
std::map<int, std::string> reasonsOf(const Json::Value& answer) {
    std::map<int, std::string> reasons;
    for (const auto& error : answer["errors"]) {
        if (error.isObject() && error["block"].isInt() && error["reason"].isString()) {
            reasons.emplace(error["block"].asInt(), error["reason"].asString());
        }
    }
    return reasons;
}

[[noreturn]] void noValues(const std::map<int, std::string>& reasons) {
    throw CtlError(kExitFailed, reasons.empty()
                                    ? "the device gave no values"
                                    : "the device gave no values: " + reasons.begin()->second);
}

// A link that did not open fails the whole command with the service's reason.
void requireLink(const std::map<int, std::string>& reasons) {
    if (reasons.count(kWholeRequest) != 0) {
        noValues({{kWholeRequest, reasons.at(kWholeRequest)}});
    }
}

// How many blocks the device's datapoint list has, from the catalogue alone.
Json::ArrayIndex blockCount(const CtlContext& context, const std::string& connection) {
    Json::Value params;
    params["identifier"] = parseConnectionParams(connection).identifier;
    const Json::Value list = context.client.call("getDataPointList", params);
    return list.isObject() && list["blocks"].isArray() ? list["blocks"].size() : 0;
}

// One block's row source: its values, or why it has none.
struct BlockOutcome {
    Json::Value values;  // the decoded object; null when the block was not read
    std::string reason;
};

// Every block's values, by block, from one request: the blocks the service names as not read
// left no element, so the elements belong to the others in order.
std::vector<BlockOutcome> allBlocks(const CtlContext& context, const std::string& connection) {
    const Json::Value answer = currentData(context, connection, -1);
    const auto reasons = reasonsOf(answer);
    requireLink(reasons);
    const Json::Value& values = answer["values"];
    std::vector<BlockOutcome> blocks(blockCount(context, connection));
    Json::ArrayIndex next = 0;
    for (std::size_t block = 0; block < blocks.size(); ++block) {
        const auto reason = reasons.find(static_cast<int>(block));
        if (reason != reasons.end()) {
            blocks[block].reason = reason->second;
        } else if (values.isArray() && next < values.size()) {
            blocks[block].values = values[next++];
        }
    }
    if (next != (values.isArray() ? values.size() : 0)) {
        throw CtlError(kExitFailed, "the service's values do not match the device's " +
                                        std::to_string(blocks.size()) + " blocks");
    }
    return blocks;
}

BlockOutcome oneBlock(const CtlContext& context, const std::string& connection, int block) {
    const Json::Value answer = currentData(context, connection, block);
    const auto reasons = reasonsOf(answer);
    requireLink(reasons);
    const Json::Value& values = answer["values"];
    if (values.isArray() && !values.empty()) {
        return {values[0], ""};
    }
    const auto reason = reasons.find(block);
    return {Json::Value(), reason == reasons.end() ? "" : reason->second};
}

// Adds the block's rows; false when the block was not read.
bool addBlock(TextTable& table, int block, const BlockOutcome& outcome) {
    const std::string number = std::to_string(block);
    if (!outcome.values.isObject()) {
        table.add({number, "(not read)", outcome.reason});
        return false;
    }
    for (const auto& name : outcome.values.getMemberNames()) {
        table.add({number, name, valueText(outcome.values[name])});
    }
    return true;
}

// The service's values as they are without details, for scripts.
int readJson(const CtlContext& context, const std::string& connection) {
    const Json::Value answer = currentData(context, connection, context.line.block.value_or(-1));
    printJson(answer["values"]);
    if (answer["values"].isNull()) {
        noValues(reasonsOf(answer));
    }
    return 0;
}

}  // namespace

int runRead(const CtlContext& context) {
    const std::string connection = resolveConnection(context);
    if (context.line.json) {
        return readJson(context, connection);
    }
    TextTable table({"BLOCK", "NAME", "VALUE"});
    std::map<int, std::string> notRead;
    std::vector<BlockOutcome> blocks;
    int first = 0;
    if (context.line.block) {
        first = *context.line.block;
        blocks.push_back(oneBlock(context, connection, first));
    } else {
        blocks = allBlocks(context, connection);
    }
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        const int block = first + static_cast<int>(index);
        if (!addBlock(table, block, blocks[index]) && !blocks[index].reason.empty()) {
            notRead.emplace(block, blocks[index].reason);
        }
    }
    printText(table.text());
    const bool anyRead = std::any_of(blocks.begin(), blocks.end(),
                                     [](const BlockOutcome& b) { return b.values.isObject(); });
    if (!anyRead) {
        noValues(notRead);
    }
    return 0;
}

std::string resolveConnection(const CtlContext& context) {
    const auto number = findNumber(context.line.connection);
    if (!number) {
        return context.line.connection;
    }
    try {
        return context.finds.connectionOf(*number);
    } catch (const std::runtime_error& e) {
        throw CtlError(kExitUsage, e.what());
    }
}

}  // namespace vantrel::ctl
