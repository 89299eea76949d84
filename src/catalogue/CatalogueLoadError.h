#pragma once

#include <stdexcept>
#include <string>

namespace vantrel {

// A catalogue file that stops the start-up; the message names the file and the reader's text.
// Where it is known, the file and the 0-based line and column of the offending node are kept
// apart too, so that the catalogue check can point at them.
class CatalogueLoadError : public std::runtime_error {
  public:
    explicit CatalogueLoadError(const std::string& message, std::string file = {}, int line = -1,
                                int column = -1)
        : std::runtime_error(message), file_(std::move(file)), line_(line), column_(column) {}

    const std::string& file() const { return file_; }
    int line() const { return line_; }
    int column() const { return column_; }

  private:
    std::string file_;
    int line_;
    int column_;
};

}  // namespace vantrel
