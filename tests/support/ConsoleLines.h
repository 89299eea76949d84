#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::test {

// Text to lines, line ends removed; a last line without a line end is kept.
std::vector<std::string> splitLines(const std::string& text);

// How often exactly this line occurs.
std::size_t countLine(const std::vector<std::string>& lines, const std::string& line);
// The lines that start with `prefix`, in order.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix);

// Success when `lines` are exactly `expected`; the failure message shows both, one line each.
testing::AssertionResult linesAre(const std::vector<std::string>& lines,
                                  const std::vector<std::string>& expected);
// Success when `expected` occur in `lines` in this order (other lines may stand between).
testing::AssertionResult linesInOrder(const std::vector<std::string>& lines,
                                      const std::vector<std::string>& expected);

}  // namespace vantrel::test

// EXPECT_LINES(service.stdoutLines(), {"Path found: ./devices.d", ...});
#define EXPECT_LINES(lines, ...) \
    EXPECT_TRUE(::vantrel::test::linesAre((lines), std::vector<std::string> __VA_ARGS__))
#define EXPECT_LINES_IN_ORDER(lines, ...) \
    EXPECT_TRUE(::vantrel::test::linesInOrder((lines), std::vector<std::string> __VA_ARGS__))
