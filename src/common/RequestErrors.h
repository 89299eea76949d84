#pragma once

#include <json/value.h>

#include <stdexcept>
#include <string>

namespace vantrel {

// A request value that cannot be used (a parameter that does not convert, an identifier
// without a definition). The request boundary answers it with the invalid params error.
class InvalidParams : public std::invalid_argument {
  public:
    explicit InvalidParams(const std::string& message) : std::invalid_argument(message) {}
};

// Catalogue data that an operation cannot read as it needs (a key missing or not convertible).
// Answered with the internal error; `partial` is what the result held when the error struck,
// so that finds made before it are not lost.
class CatalogueError : public std::runtime_error {
  public:
    explicit CatalogueError(const std::string& message, Json::Value partial = Json::Value())
        : std::runtime_error(message), partial_(std::move(partial)) {}
    const Json::Value& partial() const { return partial_; }

  private:
    Json::Value partial_;
};

}  // namespace vantrel
