#pragma once

#include <stdexcept>
#include <string>

namespace vantrel {

// A catalogue file that stops the start-up; the message names the file and the reader's text.
class CatalogueLoadError : public std::runtime_error {
  public:
    explicit CatalogueLoadError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vantrel
