#pragma once

#include "common/RequestErrors.h"

#include <string>
#include <utility>

namespace vantrel::catalogue {

// A catalogue key as the list compiler read it: its value, or the CatalogueError text that
// reading it raised. Lists are not checked at loading, so a defect is kept and raised only
// when a request reaches the key, exactly where reading the key would have raised it.
template <typename T>
class Keyed {
  public:
    Keyed() = default;
    explicit Keyed(T value) : value_(std::move(value)) {}
    static Keyed failed(const std::string& error) {
        Keyed keyed;
        keyed.error_ = error;
        return keyed;
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The value; raises the kept error when there is none.
    const T& get() const {
        if (!ok()) {
            throw CatalogueError(error_);
        }
        return value_;
    }

  private:
    T value_{};
    std::string error_;
};

// Reads a key with `read`, keeping the CatalogueError it raises instead of letting it go.
template <typename Read>
auto keyed(Read read) -> Keyed<decltype(read())> {
    try {
        return Keyed<decltype(read())>(read());
    } catch (const CatalogueError& e) {
        return Keyed<decltype(read())>::failed(e.what());
    }
}

}  // namespace vantrel::catalogue
