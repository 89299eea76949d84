#include "Commands.h"
#include "CtlOutput.h"
#include "TextTable.h"
#include "ValueText.h"

#include <limits>
#include <regex>
#include <vector>

namespace vantrel::ctl {

namespace {

constexpr int kInvalidParams = -32602;

Json::Value currentData(const CtlContext& context, const std::string& connection, int block) {
    Json::Value params;
    params["connectionParams"] = connection;
    params["block"] = block;
    return context.client.call("getCurrentData", params);
}

// How many blocks the device's datapoint list has. The service tells it when asked for a
// block past the last; a link that does not open answers null before that.
int blockCount(const CtlContext& context, const std::string& connection) {
    try {
        currentData(context, connection, std::numeric_limits<int>::max());
    } catch (const RpcFailure& e) {
        static const std::regex count("does not exist: .* has ([0-9]+) blocks");
        std::smatch match;
        const std::string message = e.what();
        if (e.kind() == RpcFailure::Kind::kErrorAnswer && e.code() == kInvalidParams &&
            std::regex_search(message, match, count)) {
            return std::stoi(match[1]);
        }
        throw;
    }
    throw CtlError(kExitFailed,
                   "the device gave no values: its link did not open (see the service's console)");
}

// Every block's values, by block. One request reads them all; only when a block was not read
// (and so left no element) is each block asked for on its own, to tell which is which.
std::vector<Json::Value> allBlocks(const CtlContext& context, const std::string& connection) {
    const auto count = static_cast<Json::ArrayIndex>(blockCount(context, connection));
    const Json::Value all = currentData(context, connection, -1);
    std::vector<Json::Value> blocks;
    for (Json::ArrayIndex block = 0; block < count; ++block) {
        Json::Value one(Json::arrayValue);
        if (all.isArray() && all.size() == count) {
            one.append(all[block]);
        } else if (!all.isNull()) {
            one = currentData(context, connection, static_cast<int>(block));
        }
        blocks.push_back(one);
    }
    return blocks;
}

// Adds the block's rows; false when the block was not read.
bool addBlock(TextTable& table, int block, const Json::Value& values) {
    const std::string number = std::to_string(block);
    if (!values.isArray() || values.empty() || !values[0].isObject()) {
        table.add({number, "(not read)", ""});
        return false;
    }
    for (const auto& name : values[0].getMemberNames()) {
        table.add({number, name, valueText(values[0][name])});
    }
    return true;
}

int readJson(const CtlContext& context, const std::string& connection) {
    const Json::Value result = currentData(context, connection, context.line.block.value_or(-1));
    printJson(result);
    if (result.isNull()) {
        throw CtlError(kExitFailed, "the device gave no values");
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
    bool anyRead = false;
    if (context.line.block) {
        anyRead = addBlock(table, *context.line.block,
                           currentData(context, connection, *context.line.block));
    } else {
        const auto blocks = allBlocks(context, connection);
        for (std::size_t block = 0; block < blocks.size(); ++block) {
            anyRead = addBlock(table, static_cast<int>(block), blocks[block]) || anyRead;
        }
    }
    printText(table.text());
    if (!anyRead) {
        throw CtlError(kExitFailed,
                       "the device gave no values (no answer, or see the service's console)");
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
