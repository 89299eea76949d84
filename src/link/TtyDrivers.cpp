/*
 * Turns the text of the kernel's terminal driver table into ranges and finds the one that covers a
 * device number. Each line is parsed on its own and dropped whole when a column does not fit, so
 * one odd line does not affect the others.
 */
#include "link/TtyDrivers.h"

#include <optional>
#include <sstream>

namespace vantrel {
namespace {

// Decimal digits only, at most what fits an unsigned (a minor number has 20 bits).
std::optional<unsigned> number(const std::string& text) {
    // Nine digits reach 999999999 at most, which fits 32 bits, so the sum below needs no overflow
    // check.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// A single number such as "64" becomes the range 64 to 64. "5-" and a reversed range are refused,
// and range stays untouched then.
bool parseMinors(const std::string& text, TtyDriverRange& range) {
    const std::size_t dash = text.find('-');
    const auto first = number(text.substr(0, dash));
    const auto last = dash == std::string::npos ? first : number(text.substr(dash + 1));
    if (!first || !last || *first > *last) {
        return false;
    }
    range.firstMinor = *first;
    range.lastMinor = *last;
    return true;
}

std::optional<TtyDriverRange> parseLine(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    if (words.size() < 5) {
        return std::nullopt;
    }
    const std::size_t n = words.size();
    TtyDriverRange range;
    range.type = words[n - 1];
    const auto major = number(words[n - 3]);
    if (!major || !parseMinors(words[n - 2], range)) {
        return std::nullopt;
    }
    range.major = *major;
    range.driver = words[0];
    // Joins the words before the node name, words[n - 4], into the driver's name. With six words
    // only words[1] is added; with five the loop does not run. Runs of blanks become one.
    for (std::size_t i = 1; i + 4 < n; ++i) {
        range.driver += " " + words[i];
    }
    return range;
}

}  // namespace

std::vector<TtyDriverRange> parseTtyDrivers(const std::string& text) {
    std::vector<TtyDriverRange> table;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (auto range = parseLine(line)) {
            table.push_back(std::move(*range));
        }
    }
    return table;
}

const TtyDriverRange* findTtyDriver(const std::vector<TtyDriverRange>& table, unsigned major,
                                    unsigned minor) {
    // The first match in table order wins. The pointer is into the caller's table, so it holds
    // only while that table lives unchanged.
    for (const auto& range : table) {
        if (range.major == major && minor >= range.firstMinor && minor <= range.lastMinor) {
            return &range;
        }
    }
    return nullptr;
}

bool isSerialLineType(const std::string& type) {
    return type == "serial" || type == "pty:slave";
}

}  // namespace vantrel
