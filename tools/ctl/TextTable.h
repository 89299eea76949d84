#pragma once

#include <string>
#include <vector>

namespace vantrel::ctl {

// Rows under a header, each column as wide as its widest cell, two spaces apart. Widths count
// UTF-8 characters, so names with accents line up.
class TextTable {
  public:
    explicit TextTable(std::vector<std::string> header);
    void add(std::vector<std::string> row);
    bool empty() const { return rows_.empty(); }
    // The header and every row, each ended by a line end; trailing blanks are left out.
    std::string text() const;

  private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace vantrel::ctl
