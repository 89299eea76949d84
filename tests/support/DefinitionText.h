#pragma once

#include <functional>
#include <string>

namespace vantrel::test {

// A definition file of `count` definitions with every key a discovery needs, as an integrator
// writes them (parsed, some fifteen yaml-cpp nodes each); definition i names the datapoint list
// `listOf(i)`.
std::string discoverableDefinitions(int count, const std::function<std::string(int)>& listOf);

}  // namespace vantrel::test
