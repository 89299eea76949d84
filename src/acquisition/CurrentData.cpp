#include "acquisition/CurrentData.h"

#include "acquisition/BlockDecoder.h"
#include "acquisition/CurrentDataReport.h"
#include "catalogue/ListNames.h"
#include "common/Console.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"
#include "link/RequestLink.h"
#include "link/SunSpecLocator.h"

#include <memory>
#include <optional>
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

std::string readFailure(const BlockRecord& block, const std::string& why) {
    const BlockBounds& bounds = block.bounds.get();
    return text::kInvalidBlock + block.where + " (start " + std::to_string(bounds.start) +
           ", end " + std::to_string(bounds.end) + "): " + why;
}

// The request's way to the models of its device, made when its first model block is read.
struct ModelAccess {
    RequestLink& link;
    const ConnectionParams& params;
    const SunSpecChains& chains;
    std::optional<SunSpecLocator> locator;

    SunSpecLocator& get() {
        if (!locator) {
            locator.emplace(link, chains.cache, params, chains.bases(params.identifier));
        }
        return *locator;
    }
};

// A model block: its registers where the device has the model now, or no element.
void readModelBlock(ModelAccess& models, const BlockRecord& block, uint16_t id, std::size_t index,
                    CurrentDataReport& report) {
    const BlockBounds& bounds = block.bounds.get();
    SunSpecLocator& locator = models.get();
    const ModelRead read = locator.read(id, bounds.start, static_cast<int>(bounds.count()));
    if (read.status == ModelRead::Status::Read) {
        decodeBlock(report.values(), block, read.words);
        return;
    }
    if (read.status == ModelRead::Status::NotFound) {
        const std::string line = locator.notFoundLine(id, read);
        console::err(line);
        report.failed(static_cast<long long>(index), line);
        return;
    }
    report.failed(static_cast<long long>(index),
                  readFailure(block, "model " + std::to_string(id) + ": " + read.reason));
}

// Reads one block and decodes it; a block that cannot be read, or whose read fails, leaves no
// element, and the next block is still read on the same link.
void readBlock(ModelAccess& models, const BlockRecord& block, std::size_t index,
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
    if (const std::optional<uint16_t> model = block.model.get()) {
        readModelBlock(models, block, *model, index, report);
        return;
    }
    std::vector<uint16_t> words;
    const auto count = static_cast<int>(bounds.count());
    if (!readWords(models.link, block.kind, bounds.start, count, words)) {
        report.failed(static_cast<long long>(index), readFailure(block, models.link.lastError()));
        return;
    }
    decodeBlock(report.values(), block, words);
}

}  // namespace

void getCurrentData(Json::Value& result, const ConnectionParams& params, int block, bool details,
                    const EndpointAllowList& endpoints, const ListLookup& lookup,
                    const SunSpecChains& chains) {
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
    ModelAccess models{*link, params, chains, std::nullopt};
    for (std::size_t index = first; index < last; ++index) {
        readBlock(models, blocks[index], index, report);
    }
}

}  // namespace vantrel::acquisition
