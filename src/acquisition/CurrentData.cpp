#include "acquisition/BlockDecoder.h"
#include "catalogue/CatalogueReader.h"
#include "catalogue/DataPointList.h"
#include "catalogue/DeviceService.h"
#include "common/Console.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"
#include "link/RequestLink.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

using namespace catalogue;

constexpr int kAllBlocks = -1;

// The indexes of the blocks that `block` selects.
std::pair<std::size_t, std::size_t> selectBlocks(int block, std::size_t blockCount,
                                                 const std::string& listName) {
    if (block == kAllBlocks) {
        return {0, blockCount};
    }
    if (block < 0 || static_cast<std::size_t>(block) >= blockCount) {
        throw InvalidParams("block " + std::to_string(block) +
                            " does not exist: " + describeList(listName) + " has " +
                            std::to_string(blockCount) + " blocks");
    }
    const auto index = static_cast<std::size_t>(block);
    return {index, index + 1};
}

bool readable(const BlockBounds& bounds, const std::string& where) {
    const std::string reason = blockReadProblem(bounds);
    if (reason.empty()) {
        return true;
    }
    console::err(text::kInvalidBlock + where + " (start " + std::to_string(bounds.start) +
                 ", end " + std::to_string(bounds.end) + "): " + reason);
    return false;
}

// A "registerType" other than holding or input names no read function.
std::optional<RegisterKind> readFunction(const YAML::Node& block, const std::string& where) {
    std::string text;
    const RegisterKind kind = blockRegisterKind(block, text);
    if (kind == RegisterKind::Unknown) {
        console::err(text::kInvalidBlock + where + ": \"registerType\" is \"" + text +
                     "\", neither holding nor input");
        return std::nullopt;
    }
    return kind;
}

bool readWords(RequestLink& link, RegisterKind kind, int start, int count,
               std::vector<uint16_t>& words) {
    return kind == RegisterKind::Input ? link.readInputRegisters(start, count, words)
                                       : link.readRegisters(start, count, words);
}

// A block with a plan reads and decodes as the list says, without looking the list up.
void readPlannedBlock(RequestLink& link, const BlockPlan& plan, Json::Value& result) {
    std::vector<uint16_t> words;
    if (readWords(link, plan.kind, plan.start, plan.count, words)) {
        decodeBlock(result, plan, words);
    }
}

void readBlock(RequestLink& link, const YAML::Node& block, const std::string& where,
               Json::Value& result) {
    const BlockBounds bounds = blockBounds(block, where);
    blockFields(block, where);  // a block that cannot be decoded is not worth a read
    if (!readable(bounds, where)) {
        return;
    }
    const std::optional<RegisterKind> kind = readFunction(block, where);
    if (!kind) {
        return;
    }
    std::vector<uint16_t> words;
    if (!readWords(link, *kind, bounds.start, static_cast<int>(bounds.count()), words)) {
        return;  // a failed read leaves no element; the next block is still read
    }
    decodeBlock(result, block, words, where);
}

}  // namespace

void DeviceService::getCurrentData(Json::Value& result, const ConnectionParams& params,
                                   int block) const {
    const std::unique_ptr<RequestLink> link =
        openRequestLink(params, LinkOptions{}, allowedEndpoints());
    if (!link) {
        return;
    }
    const auto [listName, list] = requireDataPointList(params.identifier);
    const YAML::Node blocks = dataPointBlocks(list, listName);
    const auto [first, last] = selectBlocks(block, blocks.size(), listName);
    const ListPlan* plans = listPlan(listName);
    for (std::size_t index = first; index < last; ++index) {
        if (plans != nullptr && index < plans->size() && (*plans)[index]) {
            readPlannedBlock(*link, *(*plans)[index], result);
        } else {
            readBlock(*link, blocks[index], describeBlock(listName, index), result);
        }
    }
}

}  // namespace vantrel
