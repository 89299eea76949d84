#include "discovery/ScanRun.h"

#include "common/Console.h"
#include "common/ConsoleText.h"
#include "discovery/DefinitionScan.h"
#include "discovery/ProbeCandidate.h"
#include "discovery/SunSpecProbe.h"
#include "link/SunSpecChainCache.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <system_error>
#include <thread>

namespace vantrel::discovery {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

std::string describePass(const ScanPass& pass) {
    if (pass.candidate.isTcp()) {
        return pass.candidate.identifier + " on " + pass.candidate.port + ", unit ids " +
               std::to_string(pass.first) + " to " + std::to_string(pass.last);
    }
    return pass.candidate.identifier + " on " + pass.candidate.port + " at " + pass.candidate.baud +
           " baud, addresses " + std::to_string(pass.first) + " to " + std::to_string(pass.last);
}

std::string passOutcome(const ScanPass& pass, uint64_t found, Clock::time_point start) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", secondsSince(start, Clock::now()));
    return describePass(pass) + ", " + std::to_string(found) + " found, " + seconds + " s";
}

// The passes grouped by the line they probe, lines in the order the plan first reaches them.
std::vector<std::vector<std::size_t>> groupByLine(const ScanPlan& plan) {
    std::vector<std::vector<std::size_t>> lines;
    std::map<std::string, std::size_t> lineOf;
    for (std::size_t index = 0; index < plan.passes.size(); ++index) {
        const auto placed = lineOf.emplace(plan.passes[index].line, lines.size());
        if (placed.second) {
            lines.emplace_back();
        }
        lines[placed.first->second].push_back(index);
    }
    return lines;
}

}  // namespace

const char* stateName(ScanStatus::State state) {
    switch (state) {
        case ScanStatus::State::running:
            return "running";
        case ScanStatus::State::done:
            return "done";
        case ScanStatus::State::failed:
            return "failed";
        case ScanStatus::State::cancelled:
            return "cancelled";
    }
    return "running";
}

ScanRun::ScanRun(ScanPlan plan)
    : plan_(std::move(plan)),
      lines_(groupByLine(plan_)),
      startedAt_(Clock::now()),
      finds_(plan_.passes.size()) {}

void ScanRun::run() noexcept {
    const std::size_t helpers = std::min(kMaxLinesAtOnce, lines_.size());
    std::vector<std::thread> threads;
    // The calling thread scans as well, so a scan goes on, with fewer lines at once, when no
    // further thread can be made.
    for (std::size_t n = 1; n < helpers; ++n) {
        try {
            threads.emplace_back([this] { scanLines(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    scanLines();
    for (auto& thread : threads) {
        thread.join();
    }
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        ended_ = true;
        endedAt_ = Clock::now();
    }
    endChanged_.notify_all();
}

void ScanRun::scanLines() noexcept {
    for (std::size_t line; (line = nextLine_++) < lines_.size();) {
        Position at{lines_[line].front(), plan_.passes[lines_[line].front()].first};
        try {
            scanLine(lines_[line], at);
        } catch (...) {
            // Only the scan's own bookkeeping can fail here (memory, say): it ends the scan at
            // this probe, as it would have ended a scan made probe after probe.
            failAt(at, std::current_exception());
        }
    }
}

void ScanRun::scanLine(const std::vector<std::size_t>& passes, Position& at) {
    for (const std::size_t index : passes) {
        at = Position{index, plan_.passes[index].first};
        if (!mayProbe(at)) {
            return;
        }
        scanPass(index, at);
    }
}

void ScanRun::scanPass(std::size_t index, Position& at) {
    const ScanPass& pass = plan_.passes[index];
    console::out(text::kDiscoveryPassStarted + describePass(pass));
    const Clock::time_point start = Clock::now();
    uint64_t found = 0;
    // 64 bits, so that a last address of INT32_MAX ends the loop instead of wrapping.
    for (int64_t address = pass.first; address <= pass.last; ++address) {
        at.address = address;
        if (!mayProbe(at)) {
            console::out(text::kDiscoveryPassStopped + passOutcome(pass, found, start));
            return;
        }
        if (auto element = probe(pass, address)) {
            record(at, std::move(*element));
            ++found;
        }
        ++probesDone_;
    }
    console::out(text::kDiscoveryPassEnded + passOutcome(pass, found, start));
}

// One candidate: a failure of any kind, in the probe or in describing the find, is only no
// find, so one odd port or device never ends the scan of the others.
std::optional<Json::Value> ScanRun::probe(const ScanPass& pass, int64_t address) const {
    try {
        ConnectionParams candidate = pass.candidate;
        candidate.slaveid = static_cast<int32_t>(address);
        if (pass.sunspec) {
            return probeSunSpecPass(pass, candidate);
        }
        if (probeCandidate(candidate)) {
            return findElement(pass, candidate.slaveid);
        }
    } catch (...) {
    }
    return std::nullopt;
}

// A find of a SunSpec definition carries the device's own identification and its chain, which
// is remembered so that the requests to the device read its models without a walk.
std::optional<Json::Value> ScanRun::probeSunSpecPass(const ScanPass& pass,
                                                     const ConnectionParams& candidate) const {
    const std::optional<SunSpecFind> find = probeSunSpec(candidate, *pass.sunspec);
    if (!find) {
        return std::nullopt;
    }
    if (plan_.chains != nullptr) {
        plan_.chains->remember(sunSpecChainLine(candidate), candidate.slaveid, find->chain);
    }
    Json::Value element = findElement(pass, candidate.slaveid);
    addSunSpecMembers(*find, element);
    return element;
}

bool ScanRun::mayProbe(const Position& at) const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return !cancelled_ && kept(at);
}

// Under mutex_: whether a probe at `at` belongs to the answer, which ends before a failure.
bool ScanRun::kept(const Position& at) const {
    return !failedAt_ || at < *failedAt_;
}

void ScanRun::record(const Position& at, Json::Value element) {
    const std::lock_guard<std::mutex> guard(mutex_);
    finds_[at.pass].push_back(Find{at.address, std::move(element)});
}

void ScanRun::failAt(const Position& at, std::exception_ptr error) {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (kept(at)) {
        failedAt_ = at;
        failure_ = std::move(error);
    }
}

void ScanRun::cancel() {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (!ended_) {
        cancelled_ = true;
    }
}

void ScanRun::awaitEnd() {
    std::unique_lock<std::mutex> guard(mutex_);
    endChanged_.wait(guard, [this] { return ended_; });
}

bool ScanRun::ended() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return ended_;
}

Clock::time_point ScanRun::endedAt() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return endedAt_;
}

// Under mutex_.
Json::Value ScanRun::findsSoFar() const {
    Json::Value finds(Json::arrayValue);
    for (std::size_t pass = 0; pass < finds_.size(); ++pass) {
        for (const Find& find : finds_[pass]) {
            if (kept(Position{pass, find.address})) {
                finds.append(find.element);
            }
        }
    }
    return finds;
}

ScanStatus ScanRun::status() const {
    ScanStatus status;
    status.probesTotal = plan_.probesTotal;
    const std::lock_guard<std::mutex> guard(mutex_);
    status.probesDone = probesDone_.load();
    status.elapsedSeconds = secondsSince(startedAt_, ended_ ? endedAt_ : Clock::now());
    status.finds = findsSoFar();
    if (!ended_) {
        status.state = ScanStatus::State::running;
    } else if (cancelled_) {
        status.state = ScanStatus::State::cancelled;
    } else if (failure_ || plan_.error) {
        status.state = ScanStatus::State::failed;
        status.error = failure_ ? failure_ : plan_.error;
    } else {
        status.state = ScanStatus::State::done;
    }
    return status;
}

void ScanRun::deliver(Json::Value& result) const {
    const ScanStatus outcome = status();
    for (const auto& find : outcome.finds) {
        result.append(find);
    }
    if (outcome.state == ScanStatus::State::cancelled) {
        throw ScanCancelled();
    }
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
}

}  // namespace vantrel::discovery
