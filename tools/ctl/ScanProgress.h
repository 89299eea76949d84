#pragma once

#include <json/value.h>

#include <chrono>
#include <string>

namespace vantrel::ctl {

// "123/494 probes, 2 found, 12 s elapsed, about 37 s left" from a scan status; the estimate
// only while the scan runs.
std::string progressSummary(const Json::Value& status);
// The summary behind a bar of `width` cells: "[######------] 123/494 probes, ...".
std::string progressBar(const Json::Value& status, int width);

// Shows a running scan on standard error: a bar redrawn in place on a terminal, otherwise a
// plain line every few seconds (and the first one at once).
class ScanProgress {
  public:
    explicit ScanProgress(bool terminal) : terminal_(terminal) {}
    void show(const Json::Value& status);
    // The scan's last status: the bar at its end, or one last line.
    void finish(const Json::Value& status);

  private:
    bool terminal_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point lastLine_;
};

}  // namespace vantrel::ctl
