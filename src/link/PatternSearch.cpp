#include "link/PatternSearch.h"

namespace vantrel {
namespace {

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::string_view> findTerminatedValue(std::string_view text, std::string_view key) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(key, from);
        if (at == std::string_view::npos) return std::nullopt;
        const std::size_t valueStart = at + key.size();
        const std::size_t end = text.find_first_of(";\r\n", valueStart);
        if (end == std::string_view::npos) return std::nullopt;
        if (text[end] == ';') return text.substr(valueStart, end - valueStart);
        // A line end stops every occurrence of the key that starts before it (the key holds
        // none), so the search resumes behind it and each character is looked at once.
        from = end + 1;
    }
}

std::optional<std::string_view> findDigitsValue(std::string_view text, std::string_view key) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(key, from);
        if (at == std::string_view::npos) return std::nullopt;
        const std::size_t digitsStart = at + key.size();
        std::size_t end = digitsStart;
        while (end < text.size() && isDigit(text[end])) ++end;
        if (end > digitsStart) return text.substr(digitsStart, end - digitsStart);
        from = at + 1;
    }
}

bool hasSchemeSeparator(std::string_view text) {
    // "(.+)" needs one character other than a line end directly before "://"; any longer run
    // on the same line only moves the start of the match.
    std::size_t at = text.find("://", 1);
    while (at != std::string_view::npos && isLineEnd(text[at - 1])) at = text.find("://", at + 1);
    return at != std::string_view::npos;
}

}  // namespace vantrel
