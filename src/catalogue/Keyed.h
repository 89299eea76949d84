#pragma once

#include "common/RequestErrors.h"

#include <memory>
#include <string>
#include <utility>

namespace vantrel::catalogue {

// A catalogue key as the list compiler read it: its value, or the CatalogueError text that
// reading it raised. Lists are not checked at loading, so a defect is kept and raised only
// when a request reaches the key, exactly where reading the key would have raised it. A key
// that reads costs no more than its value and one pointer.
template <typename T>
class Keyed {
  public:
    Keyed() = default;
    explicit Keyed(T value) : value_(std::move(value)) {}
    static Keyed failed(const std::string& error) {
        Keyed keyed;
        keyed.error_ = std::make_unique<const std::string>(error);
        return keyed;
    }
    Keyed(const Keyed& other) : value_(other.value_), error_(copyOf(other.error_)) {}
    Keyed& operator=(const Keyed& other) {
        if (this != &other) {
            value_ = other.value_;
            error_ = copyOf(other.error_);
        }
        return *this;
    }
    Keyed(Keyed&&) noexcept = default;
    Keyed& operator=(Keyed&&) noexcept = default;
    ~Keyed() = default;

    bool ok() const { return error_ == nullptr; }
    // The kept error; only for a key that did not read.
    const std::string& error() const { return *error_; }
    // The value; raises the kept error when there is none.
    const T& get() const {
        if (error_ != nullptr) {
            throw CatalogueError(*error_);
        }
        return value_;
    }

  private:
    static std::unique_ptr<const std::string> copyOf(const std::unique_ptr<const std::string>& e) {
        return e == nullptr ? nullptr : std::make_unique<const std::string>(*e);
    }

    T value_{};
    std::unique_ptr<const std::string> error_;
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
