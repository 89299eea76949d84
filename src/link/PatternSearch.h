#pragma once

#include <optional>
#include <string_view>

namespace vantrel {

// Linear-time, non-recursive stand-ins for the ECMAScript searches that read a connection
// string. std::regex backtracks recursively: a long value overflows the stack and a string
// without "://" takes quadratic time, and these strings come from the network. Each function
// gives exactly what regex_search of its pattern gives, where "." is any character but
// carriage return and line feed.

// Group 1 of the leftmost match of "<key>(.*?);". `key` must not be empty and must hold no
// ';', '\r' or '\n'.
std::optional<std::string_view> findTerminatedValue(std::string_view text, std::string_view key);

// Group 1 of the leftmost match of "<key>(\d+)". `key` must not be empty.
std::optional<std::string_view> findDigitsValue(std::string_view text, std::string_view key);

// Whether "(.+):\/\/" matches anywhere.
bool hasSchemeSeparator(std::string_view text);

}  // namespace vantrel
