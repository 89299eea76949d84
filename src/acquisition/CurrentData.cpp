#include "acquisition/CurrentData.h"

#include "acquisition/BlockDecoder.h"
#include "acquisition/CurrentDataReport.h"
#include "catalogue/ListNames.h"
#include "common/Console.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"
#include "link/RequestLink.h"

#include <memory>
#include <utility>
#include <vector>

namespace vantrel::acquisition {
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

bool readWords(RequestLink& link, RegisterKind kind, int start, int count,
               std::vector<uint16_t>& words) {
    return kind == RegisterKind::Input ? link.readInputRegisters(start, count, words)
                                       : link.readRegisters(start, count, words);
}

// Reads one block and decodes it; a block that cannot be read, or whose read fails, leaves no
// element, and the next block is still read on the same link.
void readBlock(RequestLink& link, const BlockRecord& block, std::size_t index,
               CurrentDataReport& report) {
    const BlockBounds& bounds = block.bounds.get();
    if (!block.fieldsError.empty()) {
        throw CatalogueError(block.fieldsError);  // a block that cannot be decoded is not read
    }
    if (!block.notRead.empty()) {
        console::err(block.notRead);
        report.failed(static_cast<long long>(index), block.notRead);
        return;
    }
    std::vector<uint16_t> words;
    const auto count = static_cast<int>(bounds.count());
    if (!readWords(link, block.kind, bounds.start, count, words)) {
        report.failed(static_cast<long long>(index), text::kInvalidBlock + block.where +
                                                         " (start " + std::to_string(bounds.start) +
                                                         ", end " + std::to_string(bounds.end) +
                                                         "): " + link.lastError());
        return;
    }
    decodeBlock(report.values(), block, words);
}

}  // namespace

void getCurrentData(Json::Value& result, const ConnectionParams& params, int block, bool details,
                    const EndpointAllowList& endpoints, const ListLookup& lookup) {
    std::string failure;
    const std::unique_ptr<RequestLink> link =
        openRequestLink(params, LinkOptions{}, endpoints, &failure);
    if (!link) {
        // Whichever block was asked for, a client tells a port that did not open by the -1.
        CurrentDataReport(result, params, details).failed(kAllBlocks, failure);
        return;
    }
    const ListRecord& list = lookup(params.identifier);
    const std::vector<BlockRecord>& blocks = list.requireBlocks();
    const auto [first, last] = selectBlocks(block, blocks.size(), list.name);
    CurrentDataReport report(result, params, details);
    for (std::size_t index = first; index < last; ++index) {
        readBlock(*link, blocks[index], index, report);
    }
}

}  // namespace vantrel::acquisition
