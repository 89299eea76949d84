#pragma once

#include "link/ExchangeCounters.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

// The counts of every line and every device since the process started, for a health view.
// Lines are kept by the canonical path of their port, and only once a link has really opened
// one, so ports a client merely names never take room. Both tables are bounded: kMaxLines
// lines and kMaxDevices devices (a line and a slave address, 0 to 247) at most; a device
// beyond that still counts on its line, and is counted as not kept. Nothing is ever removed,
// so the counters a link holds stay valid for the life of the table.
//
// Finding a line or a device that is already kept reads atomics only; keeping a new one takes
// a lock, once per line and once per device.
class LinkStatistics {
  public:
    static constexpr std::size_t kMaxLines = 64;
    static constexpr std::size_t kMaxDevices = 1024;
    static constexpr int kSlaves = 248;  // RTU addresses 0 to 247

    // What one link counts into: its line's and its device's counters (either may be absent:
    // a table full, an address RTU cannot carry, or a link that is not counted at all).
    class Counting {
      public:
        Counting() = default;
        Counting(ExchangeCounters* line, ExchangeCounters* device) : line_(line), device_(device) {}
        // One exchange's outcome: the transfer's result and the errno it left.
        void record(int rc, int error);
        // A late answer heard on the line and thrown away before this device was asked.
        void lateAnswerDrained();

      private:
        ExchangeCounters* line_ = nullptr;
        ExchangeCounters* device_ = nullptr;
    };

    struct LineCounts {
        std::string port;
        ExchangeCounts counts;
    };
    struct DeviceCounts {
        std::string port;
        int slave = 0;
        ExchangeCounts counts;
    };
    struct Snapshot {
        std::vector<LineCounts> lines;      // by port
        std::vector<DeviceCounts> devices;  // by port, then slave
        uint64_t devicesNotKept = 0;        // devices that found the table full
        uint64_t linksOnLinesNotKept = 0;   // links opened on lines that found the table full
    };

    LinkStatistics();
    ~LinkStatistics();
    LinkStatistics(const LinkStatistics&) = delete;
    LinkStatistics& operator=(const LinkStatistics&) = delete;
    LinkStatistics(LinkStatistics&&) = delete;
    LinkStatistics& operator=(LinkStatistics&&) = delete;

    // The counters of device `slave` on the line whose canonical path is `line`, for a link
    // that has opened that line.
    Counting counting(const std::string& line, int slave);
    // Every line and device kept, as they stand.
    Snapshot snapshot() const;

    // The table every counted link of the process records into; it lives as long as the
    // process, so links on threads that outlive main() never find it gone.
    static LinkStatistics& process();

  private:
    struct Device {
        ExchangeCounters counters;
    };
    struct Line {
        explicit Line(std::string linePath) : path(std::move(linePath)) {}
        const std::string path;
        ExchangeCounters counters;
        std::array<std::atomic<Device*>, kSlaves> devices{};
        std::array<std::atomic<uint64_t>, (kSlaves + 63) / 64> notKept{};  // one bit per slave
    };

    Line* findLine(const std::string& path) const;
    Line* keepLine(const std::string& path);
    ExchangeCounters* deviceCounters(Line& line, int slave);

    std::array<std::atomic<Line*>, kMaxLines> lines_{};
    std::atomic<std::size_t> lineCount_{0};
    std::mutex keepMutex_;         // taken to keep a new line or device, never to find one
    std::size_t devicesKept_ = 0;  // under keepMutex_
    std::atomic<uint64_t> linksOnLinesNotKept_{0};
};

}  // namespace vantrel
