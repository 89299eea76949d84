#pragma once

#include <cstddef>
#include <string_view>

namespace vantrel {

// What parsing a body would cost, found without parsing it: one pass over the bytes that
// counts the JSON values (every scalar, array and object) and the deepest nesting. It does not
// validate; a body that is no JSON gets some count, and the reader's parse error later.
struct JsonCost {
    std::size_t values = 0;
    std::size_t depth = 0;
};

JsonCost measureJson(std::string_view body);

}  // namespace vantrel
