#include "acquisition/CurrentData.h"

#include "acquisition/BlockDecoder.h"
#include "acquisition/CurrentDataReport.h"
#include "catalogue/CatalogueReader.h"
#include "catalogue/DataPointList.h"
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
using acquisition::CurrentDataReport;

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

// "Register block not read: datapoint list "meter" block 1 (start 200, end 202): why", the
// console line of a block that is not read, and the client's reason with details.
std::string notRead(const std::string& where, int start, long long end, const std::string& why) {
    return text::kInvalidBlock + where + " (start " + std::to_string(start) + ", end " +
           std::to_string(end) + "): " + why;
}

bool readable(const BlockBounds& bounds, const std::string& where, std::string& problem) {
    const std::string reason = blockReadProblem(bounds);
    if (reason.empty()) {
        return true;
    }
    problem = notRead(where, bounds.start, bounds.end, reason);
    console::err(problem);
    return false;
}

// A "registerType" other than holding or input names no read function.
std::optional<RegisterKind> readFunction(const YAML::Node& block, const std::string& where,
                                         std::string& problem) {
    std::string text;
    const RegisterKind kind = blockRegisterKind(block, text);
    if (kind == RegisterKind::Unknown) {
        problem = text::kInvalidBlock + where + ": \"registerType\" is \"" + text +
                  "\", neither holding nor input";
        console::err(problem);
        return std::nullopt;
    }
    return kind;
}

bool readWords(RequestLink& link, RegisterKind kind, int start, int count,
               std::vector<uint16_t>& words) {
    return kind == RegisterKind::Input ? link.readInputRegisters(start, count, words)
                                       : link.readRegisters(start, count, words);
}

// One block of the request: where it is read from and where its outcome goes.
struct BlockRead {
    RequestLink& link;
    const std::string& listName;
    std::size_t index;
    CurrentDataReport& report;
};

// Named only when something is said about the block: a planned block that reads costs no text.
std::string whereOf(const BlockRead& b) {
    return describeBlock(b.listName, b.index);
}

// A block with a plan reads and decodes as the list says, without looking the list up.
void readPlannedBlock(const BlockRead& b, const BlockPlan& plan) {
    std::vector<uint16_t> words;
    if (!readWords(b.link, plan.kind, plan.start, plan.count, words)) {
        const long long end = static_cast<long long>(plan.start) + plan.count;
        b.report.failed(static_cast<long long>(b.index),
                        notRead(whereOf(b), plan.start, end, b.link.lastError()));
        return;
    }
    decodeBlock(b.report.values(), plan, words);
}

void readBlock(const BlockRead& b, const YAML::Node& block) {
    const std::string where = whereOf(b);
    const BlockBounds bounds = blockBounds(block, where);
    blockFields(block, where);  // a block that cannot be decoded is not worth a read
    std::string problem;
    std::optional<RegisterKind> kind;
    if (readable(bounds, where, problem)) {
        kind = readFunction(block, where, problem);
    }
    if (!kind) {
        b.report.failed(static_cast<long long>(b.index), problem);
        return;
    }
    std::vector<uint16_t> words;
    if (!readWords(b.link, *kind, bounds.start, static_cast<int>(bounds.count()), words)) {
        // A failed read leaves no element; the next block is still read.
        b.report.failed(static_cast<long long>(b.index),
                        notRead(where, bounds.start, bounds.end, b.link.lastError()));
        return;
    }
    decodeBlock(b.report.values(), block, words, where);
}

}  // namespace

namespace acquisition {

void getCurrentData(const Catalogue& models, Json::Value& result, const ConnectionParams& params,
                    int block, bool details) {
    std::string failure;
    const std::unique_ptr<RequestLink> link =
        openRequestLink(params, LinkOptions{}, models.allowedEndpoints(), &failure);
    if (!link) {
        // Whichever block was asked for, a client tells a port that did not open by the -1.
        CurrentDataReport(result, params, details).failed(kAllBlocks, failure);
        return;
    }
    const auto [listName, list] = models.requireDataPointList(params.identifier);
    const YAML::Node blocks = dataPointBlocks(list, listName);
    const auto [first, last] = selectBlocks(block, blocks.size(), listName);
    const ListPlan* plans = models.listPlan(listName);
    CurrentDataReport report(result, params, details);
    for (std::size_t index = first; index < last; ++index) {
        const BlockRead read{*link, listName, index, report};
        if (plans != nullptr && index < plans->size() && (*plans)[index]) {
            readPlannedBlock(read, *(*plans)[index]);
        } else {
            readBlock(read, blocks[index]);
        }
    }
}

}  // namespace acquisition
}  // namespace vantrel
