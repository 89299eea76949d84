#include "catalogue/ListRecord.h"

namespace vantrel::catalogue {

const std::vector<BlockRecord>& ListRecord::requireBlocks() const {
    if (!blocksError.empty()) {
        throw CatalogueError(blocksError);
    }
    return blocks;
}

}  // namespace vantrel::catalogue
