/*
 * Turns a scan status into a one-line summary and keeps that line current on standard error, which
 * leaves standard output to results. Each call formats the status it is given; the only state kept
 * between calls is whether something was shown and when the last plain line went out.
 */
#include "ScanProgress.h"

#include <cmath>
#include <cstdio>

namespace vantrel::ctl {

namespace {

constexpr auto kLineEvery = std::chrono::seconds(5);

// Rounds before choosing the form, so 59.6 gives "1:00" and not "60 s". Hours are not split off:
// 3725 gives "62:05".
std::string duration(double seconds) {
    const auto whole = static_cast<long>(std::lround(seconds));
    if (whole < 60) {
        return std::to_string(whole) + " s";
    }
    const long rest = whole % 60;
    return std::to_string(whole / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

void writeErr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string progressSummary(const Json::Value& status) {
    const double done = status["probesDone"].asDouble();
    const double total = status["probesTotal"].asDouble();
    const double elapsed = status["elapsedSeconds"].asDouble();
    std::string text = std::to_string(status["probesDone"].asInt64()) + "/" +
                       std::to_string(status["probesTotal"].asInt64()) + " probes, " +
                       std::to_string(status["finds"].size()) + " found, " + duration(elapsed) +
                       " elapsed";
    // Assumes the remaining probes take as long on average as those done: 100 of 400 in 20 s
    // leaves 20 * 300 / 100 = 60, shown as "1:00". The conditions prevent a division by zero and a
    // negative time.
    if (status["state"].asString() == "running" && done > 0 && total >= done) {
        text += ", about " + duration(elapsed * (total - done) / done) + " left";
    }
    return text;
}

std::string progressBar(const Json::Value& status, int width) {
    const double total = status["probesTotal"].asDouble();
    const double share = total > 0 ? status["probesDone"].asDouble() / total : 0.0;
    // The cap at 1.0 keeps width - filled from going negative, which the cast to size_t would turn
    // into a huge length. 123 of 494 at width 30 is 7.47, so 7 cells.
    const int filled = static_cast<int>(std::lround(std::fmin(share, 1.0) * width));
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '-') + "] " +
           progressSummary(status);
}

void ScanProgress::show(const Json::Value& status) {
    if (terminal_) {
        // Back to the line's start, then the bar, then clear what a longer bar left.
        writeErr("\r" + progressBar(status, 30) + "\x1b[K");
        shown_ = true;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // lastLine_ means something only once shown_ is set.
    if (!shown_ || now - lastLine_ >= kLineEvery) {
        writeErr("scan: " + progressSummary(status) + "\n");
        lastLine_ = now;
        shown_ = true;
    }
}

void ScanProgress::finish(const Json::Value& status) {
    if (terminal_) {
        // The line end leaves the finished bar standing and starts later output on a fresh line.
        writeErr("\r" + progressBar(status, 30) + "\x1b[K\n");
    } else {
        writeErr("scan: " + progressSummary(status) + "\n");
    }
}

}  // namespace vantrel::ctl
