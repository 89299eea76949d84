#pragma once

#include "discovery/ScanRegistry.h"
#include "link/LinkStatistics.h"

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

// Everything getStatus tells, gathered without touching a line.
struct StatusInputs {
    std::string version;
    std::chrono::steady_clock::duration uptime{};
    LinkStatistics::Snapshot links;
    std::vector<discovery::RunningScan> scans;
};

// The answer of getStatus: the service, its lines, its devices and its running scans.
Json::Value statusReport(const StatusInputs& inputs);

// A wall-clock time in milliseconds since the epoch as UTC text, "2026-12-19T08:10:02.113Z".
std::string utcTimeText(int64_t milliseconds);

}  // namespace vantrel
