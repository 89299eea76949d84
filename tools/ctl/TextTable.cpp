/*
 * Collects rows and lays them out only when text() is called, since a column's width is not known
 * before its last row is in. Cells are measured in characters but stored as bytes, so padding is
 * worked out from displayWidth() and not from size().
 */
#include "TextTable.h"

#include <algorithm>

namespace vantrel::ctl {

namespace {

std::size_t displayWidth(const std::string& text) {
    // Every byte but UTF-8 continuation bytes starts a character.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
    }));
}

std::string line(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        text += cells[i];
        if (i + 1 < cells.size()) {
            // Cannot go below zero, because text() made widths[i] the maximum over this column.
            text += std::string(widths[i] - displayWidth(cells[i]) + 2, ' ');
        }
    }
    // For a line of blanks only, npos + 1 wraps to 0 and the whole line is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text + "\n";
}

}  // namespace

TextTable::TextTable(std::vector<std::string> header) : header_(std::move(header)) {}

void TextTable::add(std::vector<std::string> row) {
    // Gives every row exactly the header's cell count, which lets text() index row[i] unchecked.
    row.resize(header_.size());
    rows_.push_back(std::move(row));
}

std::string TextTable::text() const {
    std::vector<std::size_t> widths(header_.size(), 0);
    for (std::size_t i = 0; i < header_.size(); ++i) {
        widths[i] = displayWidth(header_[i]);
        for (const auto& row : rows_) {
            widths[i] = std::max(widths[i], displayWidth(row[i]));
        }
    }
    std::string text = line(header_, widths);
    for (const auto& row : rows_) {
        text += line(row, widths);
    }
    return text;
}

}  // namespace vantrel::ctl
