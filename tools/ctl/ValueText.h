#pragma once

#include <json/value.h>

#include <string>

namespace vantrel::ctl {

// The shortest text that reads back as the same number: as a single-precision value when the
// number is one (values of 16-bit registers are single-precision products), else as a double.
// So 5.119999885559082 prints as 5.12, and 0.1 (a double) as 0.1. Whole numbers up to 2^53
// print as plain digits.
std::string numberText(double value);

// A text in double quotes, with \" \\ \n \r \t and \xHH for every other control byte.
std::string quotedText(const std::string& text);

// A decoded value as a table cell: numbers short, texts quoted, null as "null".
std::string valueText(const Json::Value& value);

}  // namespace vantrel::ctl
