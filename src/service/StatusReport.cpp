/*
 * Builds the JSON answer about the service's state from a snapshot the caller has gathered, so
 * nothing here waits for a line or changes a counter. Lines and devices share one set of counters,
 * written by the same helper, and their times go through utcTimeText. Times of zero mean "never"
 * throughout and come out as null.
 */
#include "service/StatusReport.h"

#include <cstdio>
#include <ctime>

namespace vantrel {
namespace {

// A time, or null for never.
Json::Value timeOrNull(int64_t milliseconds) {
    return milliseconds == 0 ? Json::Value() : Json::Value(utcTimeText(milliseconds));
}

// The counts a line and a device have alike, into `entry`.
void putCounts(const ExchangeCounts& counts, Json::Value& entry) {
    // The casts to jsoncpp's own 64-bit type settle which of Json::Value's several number
    // constructors is used.
    entry["exchanges"] = Json::UInt64(counts.exchanges);
    entry["timeouts"] = Json::UInt64(counts.timeouts);
    entry["badFrames"] = Json::UInt64(counts.badFrames);
    entry["exceptions"] = Json::UInt64(counts.exceptions);
    entry["foreignAnswers"] = Json::UInt64(counts.foreignAnswers);
    entry["lateAnswersDrained"] = Json::UInt64(counts.lateAnswersDrained);
    entry["lastSuccess"] = timeOrNull(counts.lastSuccessMs);
    Json::Value lastError;  // null: no failure yet
    // The member is written either way, as null or as an object with both "reason" and "at", so a
    // client can test it without asking whether it exists.
    if (counts.lastErrorMs != 0) {
        lastError["reason"] = counts.lastError;
        lastError["at"] = utcTimeText(counts.lastErrorMs);
    }
    entry["lastError"] = lastError;
}

Json::Value linesOf(const LinkStatistics::Snapshot& links) {
    // Starting from an array value makes an empty snapshot answer [] and not null; the device and
    // scan lists do the same.
    Json::Value lines(Json::arrayValue);
    for (const auto& line : links.lines) {
        Json::Value entry;
        entry["port"] = line.port;
        putCounts(line.counts, entry);
        lines.append(entry);
    }
    return lines;
}

Json::Value devicesOf(const LinkStatistics::Snapshot& links) {
    Json::Value devices(Json::arrayValue);
    for (const auto& device : links.devices) {
        Json::Value entry;
        entry["port"] = device.port;
        entry["slave"] = device.slave;
        putCounts(device.counts, entry);
        devices.append(entry);
    }
    return devices;
}

Json::Value scansOf(const std::vector<discovery::RunningScan>& running) {
    Json::Value scans(Json::arrayValue);
    for (const auto& scan : running) {
        const discovery::ScanStatus& status = scan.report.status;
        Json::Value entry;
        entry["scanId"] = scan.scanId;
        entry["operation"] = scan.report.operation;
        entry["probesDone"] = Json::UInt64(status.probesDone);
        entry["probesTotal"] = Json::UInt64(status.probesTotal);
        entry["elapsedSeconds"] = status.elapsedSeconds;
        // Only the number of finds is told, not the finds themselves.
        entry["finds"] = status.finds.size();
        scans.append(entry);
    }
    return scans;
}

}  // namespace

std::string utcTimeText(int64_t milliseconds) {
    // Whole seconds go to the calendar conversion and the remainder is printed as three digits:
    // 1500 gives second 1 and 500, so "1970-01-01T00:00:01.500Z".
    const auto seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // A four-digit year fills 24 characters and the closing zero; snprintf cuts the text at the
    // array's size in any case.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(milliseconds % 1000));
    return text;
}

Json::Value statusReport(const StatusInputs& inputs) {
    Json::Value report;
    report["version"] = inputs.version;
    // The cast drops the fraction: 59.9 seconds are told as 59.
    report["uptimeSeconds"] =
        Json::Int64(std::chrono::duration_cast<std::chrono::seconds>(inputs.uptime).count());
    report["lines"] = linesOf(inputs.links);
    report["devices"] = devicesOf(inputs.links);
    report["scans"] = scansOf(inputs.scans);
    Json::Value limits;
    // The limits stand beside the counts of what was not kept, so a reader can tell a complete
    // list from one that reached its limit.
    limits["lines"] = Json::UInt64(LinkStatistics::kMaxLines);
    limits["devices"] = Json::UInt64(LinkStatistics::kMaxDevices);
    limits["devicesNotKept"] = Json::UInt64(inputs.links.devicesNotKept);
    limits["linksOnLinesNotKept"] = Json::UInt64(inputs.links.linksOnLinesNotKept);
    report["limits"] = limits;
    return report;
}

}  // namespace vantrel
