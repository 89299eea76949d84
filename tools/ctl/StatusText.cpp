/*
 * Formats the service's durations and times for people to read, in cells and in running text.
 */
#include "StatusText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vantrel::ctl {

std::string durationText(double seconds) {
    // Negative input counts as 0, and fractions are cut, not rounded: 59.9 gives "59 s".
    const auto total = static_cast<int64_t>(std::floor(std::max(seconds, 0.0)));
    const int64_t days = total / 86400;
    const int64_t hours = total / 3600 % 24;
    const int64_t minutes = total / 60 % 60;
    const int64_t rest = total % 60;
    char text[64];
    // The largest unit that is not zero picks the form, and what lies below its second unit is
    // dropped: 7425 s is 2 h, 3 min and 45 s and prints as "2 h 03 min".
    if (days > 0) {
        std::snprintf(text, sizeof text, "%lld d %lld h", static_cast<long long>(days),
                      static_cast<long long>(hours));
    } else if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld h %02lld min", static_cast<long long>(hours),
                      static_cast<long long>(minutes));
    } else if (minutes > 0) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(minutes),
                      static_cast<long long>(rest));
    } else {
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(rest));
    }
    return text;
}

std::string timeText(const Json::Value& time) {
    if (!time.isString()) {
        return "-";
    }
    std::string text = time.asString();
    const auto fraction = text.find('.');
    if (fraction != std::string::npos) {
        // Erases to the end of the text, so the zone letter goes with the fraction.
        text.erase(fraction);
    }
    const auto t = text.find('T');
    if (t != std::string::npos) {
        text[t] = ' ';
    }
    return text;
}

}  // namespace vantrel::ctl
