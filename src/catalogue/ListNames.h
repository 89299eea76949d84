#pragma once

#include <cstddef>
#include <string>

// How messages name a datapoint list, one of its blocks and one of a block's fields.
namespace vantrel::catalogue {

// "datapoint list \"meter\"", "datapoint list \"meter\" block 2", "... block 2 field 0".
std::string describeList(const std::string& listName);
std::string describeBlock(const std::string& listName, std::size_t block);
std::string describeField(const std::string& blockWhere, std::size_t field);

}  // namespace vantrel::catalogue
