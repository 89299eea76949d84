/*
 * Splits captured text into lines and compares them with what a test expects. The comparisons
 * return gtest assertion results instead of bool, so a failure prints the lines in brackets, where
 * blank lines and trailing spaces can be seen.
 */
#include "support/ConsoleLines.h"

#include <algorithm>

namespace vantrel::test {
namespace {

std::string show(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += "  [" + line + "]\n";
    }
    return text.empty() ? "  (no line)\n" : text;
}

}  // namespace

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A line end at the very end adds no empty line: "a\n" gives just "a", while "a\n\nb" gives
    // "a", "" and "b".
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::size_t countLine(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
    std::vector<std::string> found;
    // A line shorter than the prefix compares unequal, and an empty prefix matches every line.
    std::copy_if(
        lines.begin(), lines.end(), std::back_inserter(found),
        [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
    return found;
}

testing::AssertionResult linesAre(const std::vector<std::string>& lines,
                                  const std::vector<std::string>& expected) {
    if (lines == expected) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "lines:\n"
                                       << show(lines) << "expected:\n"
                                       << show(expected);
}

testing::AssertionResult linesInOrder(const std::vector<std::string>& lines,
                                      const std::vector<std::string>& expected) {
    auto at = lines.begin();
    for (const auto& line : expected) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) {
            return testing::AssertionFailure() << "[" << line << "] missing or out of order in:\n"
                                               << show(lines);
        }
        // Stepping past the match means a line expected twice must occur twice: {"a", "a"} fails
        // on the lines "a", "b".
        ++at;
    }
    return testing::AssertionSuccess();
}

}  // namespace vantrel::test
