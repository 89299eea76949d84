#pragma once

#include <json/value.h>

#include <string>

namespace vantrel::ctl {

// A duration in seconds as "45 s", "3 min 12 s", "2 h 03 min" or "3 d 4 h".
std::string durationText(double seconds);

// A time of the service ("2026-12-19T08:10:02.113Z") as a table cell, "2026-12-19 08:10:02";
// null (never) as "-".
std::string timeText(const Json::Value& time);

}  // namespace vantrel::ctl
