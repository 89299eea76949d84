#include "link/PatternSearch.h"

#include <algorithm>
#include <cstring>

namespace vantrel {
namespace {

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The next position of one character at or after a position that only grows, so that the
// string is scanned for it once per search, however often the search restarts.
class NextOf {
  public:
    NextOf(std::string_view text, char c) : text_(text), c_(c) {}
    std::size_t from(std::size_t pos) {
        if (!known_ || at_ < pos) {
            at_ = text_.find(c_, pos);
            known_ = true;
        }
        return at_;
    }

  private:
    std::string_view text_;
    char c_;
    std::size_t at_ = 0;
    bool known_ = false;
};

// string_view::find compares at every position; memchr skips to the candidates.
std::size_t findLiteral(std::string_view text, std::string_view key, std::size_t from) {
    while (from + key.size() <= text.size()) {
        const void* hit =
            std::memchr(text.data() + from, key.front(), text.size() - key.size() + 1 - from);
        if (hit == nullptr) {
            return std::string_view::npos;
        }
        const std::size_t at = static_cast<const char*>(hit) - text.data();
        if (std::memcmp(text.data() + at, key.data(), key.size()) == 0) {
            return at;
        }
        from = at + 1;
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> findTerminatedValue(std::string_view text, std::string_view key) {
    NextOf semicolon{text, ';'}, lineFeed{text, '\n'}, carriageReturn{text, '\r'};
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = findLiteral(text, key, from);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t valueStart = at + key.size();
        const std::size_t end = semicolon.from(valueStart);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t lineEnd =
            std::min(lineFeed.from(valueStart), carriageReturn.from(valueStart));
        if (end < lineEnd) {
            return text.substr(valueStart, end - valueStart);
        }
        // A line end stops every occurrence of the key that starts before it (the key holds
        // none), so the search resumes behind it.
        from = lineEnd + 1;
    }
}

std::optional<std::string_view> findDigitsValue(std::string_view text, std::string_view key) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = findLiteral(text, key, from);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t digitsStart = at + key.size();
        std::size_t end = digitsStart;
        while (end < text.size() && isDigit(text[end])) {
            ++end;
        }
        if (end > digitsStart) {
            return text.substr(digitsStart, end - digitsStart);
        }
        from = at + 1;
    }
}

bool hasSchemeSeparator(std::string_view text) {
    // "(.+)" needs one character other than a line end directly before "://"; any longer run
    // on the same line only moves the start of the match.
    std::size_t at = findLiteral(text, "://", 1);
    while (at != std::string_view::npos && isLineEnd(text[at - 1])) {
        at = findLiteral(text, "://", at + 1);
    }
    return at != std::string_view::npos;
}

}  // namespace vantrel
