/*
 * Checks the value count and nesting depth that measureJson reports for JSON texts, complete or
 * cut short.
 */
#include "service/JsonCost.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

struct CostCase {
    const char* body;
    std::size_t values;
    std::size_t depth;
};

// Brackets and quotes inside strings are text, not structure; member names count as values.
TEST(JsonCost, CountsValuesAndDepthOutsideStrings) {
    // The fifth row gives 8 values: the object, the names a and b, the 1, the array and its three
    // elements.
    const CostCase cases[] = {
        {"", 0, 0},
        {"42", 1, 0},
        {"[]", 1, 1},
        {"[[],[],[]]", 4, 2},
        {R"({"a":1,"b":[true,null,-1.5e3]})", 8, 2},
        {R"(["[[[{", "\"]]", "\\"])", 4, 1},
        {R"({"jsonrpc":"2.0","method":"getCurrentData","params":{"block":-1},"id":1})", 11, 2},
    };
    for (const CostCase& c : cases) {
        const JsonCost cost = measureJson(c.body);
        EXPECT_EQ(cost.values, c.values) << c.body;
        EXPECT_EQ(cost.depth, c.depth) << c.body;
    }
}

TEST(JsonCost, AnUnterminatedStringOrNestingEndsTheCount) {
    // The array and the string left open both count, which makes 2.
    EXPECT_EQ(measureJson(R"(["abc)").values, 2u);
    EXPECT_EQ(measureJson(std::string(5000, '[')).depth, 5000u);
}

}  // namespace
}  // namespace vantrel
