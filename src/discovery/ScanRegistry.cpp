#include "discovery/ScanRegistry.h"

#include "common/RequestErrors.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantrel::discovery {

struct ScanRegistry::Entry {
    std::string operation;
    std::unique_ptr<ScanRun> run;
    std::thread thread;
};

ScanRegistry::ScanRegistry() : ScanRegistry(Limits{}) {}

ScanRegistry::ScanRegistry(Limits limits) : limits_(limits) {}

ScanRegistry::~ScanRegistry() {
    cancelAll();
}

// The plan is made outside the lock: a status asked meanwhile never waits for a planning,
// however large the catalogue. The scan's place is held while it is planned.
std::string ScanRegistry::start(const std::function<ScanPlan()>& plan,
                                const std::string& operation) {
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        reap();
        refuseStartIfBusy(planning_);
        ++planning_;
    }
    std::unique_ptr<ScanRun> run;
    try {
        run = std::make_unique<ScanRun>(plan());
    } catch (...) {
        const std::lock_guard<std::mutex> guard(mutex_);
        --planning_;
        throw;
    }
    const std::lock_guard<std::mutex> guard(mutex_);
    --planning_;
    refuseStartIfBusy(0);  // the service may have begun to stop meanwhile
    auto entry = std::make_shared<Entry>();
    entry->operation = operation;
    entry->run = std::move(run);
    std::string id = newId();
    ScanRun& started = *entry->run;
    entry->thread = std::thread([&started] { started.run(); });
    scans_.emplace(id, std::move(entry));
    return id;
}

// Under mutex_: raises the error of a start that may not go on, with `planned` starts being
// planned besides the scans that run.
void ScanRegistry::refuseStartIfBusy(std::size_t planned) const {
    if (stopping_) {
        throw std::runtime_error("the service is stopping and starts no scan");
    }
    if (runningCount() + planned >= limits_.running) {
        throw std::runtime_error(std::to_string(limits_.running) +
                                 " scans are running, the most at once; start this one when one "
                                 "of them has ended");
    }
}

ScanReport ScanRegistry::status(const std::string& scanId) {
    const std::shared_ptr<Entry> entry = find(scanId);
    return ScanReport{entry->run->status(), entry->operation};
}

ScanReport ScanRegistry::cancel(const std::string& scanId) {
    const std::shared_ptr<Entry> entry = find(scanId);
    entry->run->cancel();
    entry->run->awaitEnd();
    return ScanReport{entry->run->status(), entry->operation};
}

void ScanRegistry::runHere(ScanPlan plan, Json::Value& result) {
    ScanRun run(std::move(plan));
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        if (stopping_) {
            run.cancel();
        }
        here_.insert(&run);
    }
    run.run();
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        here_.erase(&run);
    }
    hereEnded_.notify_all();
    run.deliver(result);
}

std::vector<RunningScan> ScanRegistry::running() {
    std::vector<RunningScan> running;
    const std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [id, entry] : scans_) {
        ScanReport report{entry->run->status(), entry->operation};
        if (report.status.state == ScanStatus::State::running) {
            running.push_back(RunningScan{id, std::move(report)});
        }
    }
    return running;
}

void ScanRegistry::cancelAll() {
    std::vector<std::shared_ptr<Entry>> scans;
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
        for (const auto& scan : scans_) {
            scan.second->run->cancel();
            scans.push_back(scan.second);
        }
        for (ScanRun* run : here_) {
            run->cancel();
        }
    }
    for (const auto& scan : scans) {
        scan->run->awaitEnd();
    }
    // Each run has ended; its thread ends at once.
    std::unique_lock<std::mutex> guard(mutex_);
    for (const auto& scan : scans) {
        if (scan->thread.joinable()) {
            scan->thread.join();
        }
    }
    hereEnded_.wait(guard, [this] { return here_.empty(); });
}

// An unknown id is a request value that cannot be used.
std::shared_ptr<ScanRegistry::Entry> ScanRegistry::find(const std::string& scanId) {
    const std::lock_guard<std::mutex> guard(mutex_);
    reap();
    const auto found = scans_.find(scanId);
    if (found == scans_.end()) {
        throw InvalidParams("no discovery scan has the scanId \"" + scanId +
                            "\" (ended scans are forgotten after a while)");
    }
    return found->second;
}

// Under mutex_: joins the threads of ended scans and forgets the ended scans that are too old
// or beyond the number kept.
void ScanRegistry::reap() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> ended;
    for (auto& [id, entry] : scans_) {
        if (entry->run->ended()) {
            if (entry->thread.joinable()) {
                entry->thread.join();
            }
            ended.emplace_back(entry->run->endedAt(), id);
        }
    }
    std::sort(ended.begin(), ended.end(), [](const auto& a, const auto& b) { return a > b; });
    for (std::size_t n = 0; n < ended.size(); ++n) {
        if (n >= limits_.kept || now - ended[n].first >= limits_.keptFor) {
            scans_.erase(ended[n].second);
        }
    }
}

std::size_t ScanRegistry::runningCount() const {
    return static_cast<std::size_t>(std::count_if(
        scans_.begin(), scans_.end(), [](const auto& scan) { return !scan.second->run->ended(); }));
}

// Under mutex_: 64 random bits in hexadecimal, drawn again in the unlikely case of a clash.
std::string ScanRegistry::newId() const {
    static thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    for (;;) {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
        if (scans_.count(text) == 0) {
            return text;
        }
    }
}

}  // namespace vantrel::discovery
