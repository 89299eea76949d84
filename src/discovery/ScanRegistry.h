#pragma once

#include "discovery/ScanPlan.h"
#include "discovery/ScanRun.h"

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vantrel::discovery {

// The status of a background scan together with the procedure whose answer it gives.
struct ScanReport {
    ScanStatus status;
    std::string operation;  // "discoverDevices" or "discoverAllDevices"
};

// The scans of the service: background scans, each on a thread of its own and known by its id
// until it is forgotten, and the scans that requests run on their own thread, which are
// tracked only so that cancelAll() can stop them too.
class ScanRegistry {
  public:
    struct Limits {
        std::size_t running = 4;  // background scans at once
        std::size_t kept = 16;    // ended scans remembered, the most recently ended ones
        std::chrono::steady_clock::duration keptFor = std::chrono::minutes(10);
    };

    ScanRegistry();
    explicit ScanRegistry(Limits limits);
    // Cancels every scan and waits for them (see cancelAll()).
    ~ScanRegistry();
    ScanRegistry(const ScanRegistry&) = delete;
    ScanRegistry& operator=(const ScanRegistry&) = delete;
    ScanRegistry(ScanRegistry&&) = delete;
    ScanRegistry& operator=(ScanRegistry&&) = delete;

    // Plans (with `plan`, called only when the scan may start) and starts a background scan
    // answered as `operation`; its id. Raises std::runtime_error, planning nothing, when
    // `Limits::running` scans run already or the registry is stopping.
    std::string start(const std::function<ScanPlan()>& plan, const std::string& operation);
    // The scan's status now. An unknown or forgotten id raises InvalidParams naming it.
    ScanReport status(const std::string& scanId);
    // Cancels the scan, waits until its probes in flight are done, and gives its status then;
    // a scan that had ended keeps its state.
    ScanReport cancel(const std::string& scanId);
    // Runs a scan on the calling thread and delivers it into `result` (see ScanRun::deliver).
    void runHere(ScanPlan plan, Json::Value& result);
    // Stops every scan in progress after its probes in flight, background or run by a request,
    // and returns once all of them have ended; from then on new scans are refused (a request's
    // scan ends at once, cancelled). For a service that stops.
    void cancelAll();

  private:
    struct Entry;

    std::shared_ptr<Entry> find(const std::string& scanId);
    void reap();
    std::size_t runningCount() const;
    void refuseStart() const;
    std::string newId() const;

    const Limits limits_;
    std::mutex mutex_;
    std::condition_variable hereEnded_;
    std::map<std::string, std::shared_ptr<Entry>> scans_;
    std::set<ScanRun*> here_;
    std::size_t planning_ = 0;  // starts whose plan is being made
    bool stopping_ = false;
};

}  // namespace vantrel::discovery
