/*
 * Renders JSON values as short, unambiguous text for table cells. valueText() picks the form by
 * type and hands doubles to numberText() and strings to quotedText(), so the text "12" and the
 * number 12 stay distinguishable.
 */
#include "ValueText.h"

#include <json/writer.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vantrel::ctl {

namespace {

template <typename Number>
std::string shortest(Number value) {
    std::array<char, 64> buffer{};
    // Without a precision, to_chars writes the fewest digits that read back as the same value of
    // this type, so the choice of float or double decides the length.
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return std::string(buffer.data(), end);
}

bool isSingle(double value) {
    const auto single = static_cast<float>(value);
    return std::isfinite(single) && static_cast<double>(single) == value;
}

}  // namespace

std::string numberText(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    // Whole numbers as digits, as counters are read, even where 9.007199e+15 would be shorter.
    constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
    // The bound also keeps the cast in range for long long. NaN and the infinities have already
    // returned above.
    if (std::trunc(value) == value && std::fabs(value) <= kExactIntegers) {
        return std::to_string(static_cast<long long>(value));
    }
    return isSingle(value) ? shortest(static_cast<float>(value)) : shortest(value);
}

std::string quotedText(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
        // < 0x20. As unsigned they are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    // Room for the backslash, the x, two digits and the terminating zero.
                    std::array<char, 5> hex{};
                    std::snprintf(hex.data(), hex.size(), "\\x%02X", byte);
                    quoted += hex.data();
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

std::string valueText(const Json::Value& value) {
    if (value.isNull()) {
        return "null";
    }
    if (value.isBool()) {
        return value.asBool() ? "true" : "false";
    }
    // Must come before isDouble(), which jsoncpp also answers with true for integers; as a double,
    // one above 2^53 could lose digits. Negative numbers fail isUInt64() and take the signed path.
    if (value.isIntegral()) {
        return value.isUInt64() ? std::to_string(value.asUInt64())
                                : std::to_string(value.asInt64());
    }
    if (value.isDouble()) {
        return numberText(value.asDouble());
    }
    if (value.isString()) {
        return quotedText(value.asString());
    }
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    return Json::writeString(compact, value);
}

}  // namespace vantrel::ctl
