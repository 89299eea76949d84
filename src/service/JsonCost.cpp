#include "service/JsonCost.h"

#include <algorithm>

namespace vantrel {
namespace {

// The index just past the string that starts at `quote`.
std::size_t skipString(std::string_view body, std::size_t quote) {
    std::size_t i = quote + 1;
    while (i < body.size() && body[i] != '"') {
        i += body[i] == '\\' ? 2 : 1;
    }
    return i + 1;
}

bool scalarStart(char c) {
    return c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

bool scalarPart(char c) {
    return c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
}

}  // namespace

// An object's member names are strings too and are counted as values: they cost a parse as
// much as a string value does.
JsonCost measureJson(std::string_view body) {
    JsonCost cost;
    std::size_t depth = 0;
    std::size_t i = 0;
    while (i < body.size()) {
        const char c = body[i];
        if (c == '"') {
            ++cost.values;
            i = skipString(body, i);
            continue;
        }
        if (c == '[' || c == '{') {
            ++cost.values;
            cost.depth = std::max(cost.depth, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (scalarStart(c)) {
            ++cost.values;
            while (i + 1 < body.size() && scalarPart(body[i + 1])) {
                ++i;
            }
        }
        ++i;
    }
    return cost;
}

}  // namespace vantrel
