#include "catalogue/ListNames.h"

namespace vantrel::catalogue {

std::string describeList(const std::string& listName) {
    return "datapoint list \"" + listName + "\"";
}

std::string describeBlock(const std::string& listName, std::size_t block) {
    return describeList(listName) + " block " + std::to_string(block);
}

std::string describeField(const std::string& blockWhere, std::size_t field) {
    return blockWhere + " field " + std::to_string(field);
}

}  // namespace vantrel::catalogue
