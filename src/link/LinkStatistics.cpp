/*
 * Keeps counters per line and per slave in bounded tables of atomic pointers. A link calls
 * counting() once it has opened its line, and records each exchange through the pointers it gets
 * back. Lookups run without a lock; a miss takes keepMutex_, looks again and only then publishes a
 * new entry with a release store, which the acquire loads of the readers pair with. snapshot()
 * walks the same tables while links go on counting, so its figures need not belong to one instant.
 */
#include "link/LinkStatistics.h"

#include <algorithm>
#include <bitset>
#include <chrono>
#include <memory>
#include <tuple>

namespace vantrel {
namespace {

int64_t wallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void LinkStatistics::Counting::record(int rc, int error) {
    if (line_ == nullptr && device_ == nullptr) {
        return;
    }
    const ExchangeOutcome outcome = classifyExchange(rc, error);
    // Read once, so that the line and the device carry the same time for one exchange.
    const int64_t now = wallClockMs();
    if (line_ != nullptr) {
        line_->record(outcome, error, now);
    }
    if (device_ != nullptr) {
        device_->record(outcome, error, now);
    }
}

void LinkStatistics::Counting::lateAnswerDrained() {
    if (line_ != nullptr) {
        line_->lateAnswerDrained();
    }
    if (device_ != nullptr) {
        device_->lateAnswerDrained();
    }
}

LinkStatistics::LinkStatistics() = default;

// A Line holds its devices as raw pointers, so they are deleted here before the unique_ptr frees
// the line itself. No link may still hold a Counting of this table by then.
LinkStatistics::~LinkStatistics() {
    for (auto& slot : lines_) {
        const std::unique_ptr<Line> line(slot.load());
        if (line) {
            for (auto& device : line->devices) {
                delete device.load();
            }
        }
    }
}

LinkStatistics& LinkStatistics::process() {
    static LinkStatistics* const instance = new LinkStatistics();
    return *instance;
}

// A full line table gives an empty Counting, whose calls do nothing, and adds one for each such
// link, even when the same line is opened again. With only the device table full, the line pointer
// is still set.
LinkStatistics::Counting LinkStatistics::counting(const std::string& line, int slave) {
    Line* kept = findLine(line);
    if (kept == nullptr) {
        kept = keepLine(line);
    }
    if (kept == nullptr) {
        linksOnLinesNotKept_.fetch_add(1, std::memory_order_relaxed);
        return {};
    }
    return {&kept->counters, deviceCounters(*kept, slave)};
}

// Lines are published in slot order, each before the count that covers it.
LinkStatistics::Line* LinkStatistics::findLine(const std::string& path) const {
    const std::size_t count = lineCount_.load(std::memory_order_acquire);
    for (std::size_t n = 0; n < count; ++n) {
        Line* line = lines_[n].load(std::memory_order_acquire);
        if (line->path == path) {
            return line;
        }
    }
    return nullptr;
}

// Null when the table is full.
LinkStatistics::Line* LinkStatistics::keepLine(const std::string& path) {
    const std::lock_guard<std::mutex> guard(keepMutex_);
    if (Line* line = findLine(path)) {
        return line;  // kept meanwhile by another link
    }
    // Relaxed is enough, as the count changes only under keepMutex_, held here.
    const std::size_t count = lineCount_.load(std::memory_order_relaxed);
    if (count == kMaxLines) {
        return nullptr;
    }
    // The pointer must be stored before the count grows: findLine() and snapshot() dereference
    // every slot below the count without a null check.
    lines_[count].store(new Line(path), std::memory_order_release);
    lineCount_.store(count + 1, std::memory_order_release);
    return lines_[count].load(std::memory_order_relaxed);
}

ExchangeCounters* LinkStatistics::deviceCounters(Line& line, int slave) {
    if (slave < 0 || slave >= kSlaves) {
        return nullptr;  // no transfer of such a link is ever sent
    }
    auto& slot = line.devices[static_cast<std::size_t>(slave)];
    if (Device* device = slot.load(std::memory_order_acquire)) {
        return &device->counters;
    }
    // Two links may both have found the slot empty; the second look under the lock keeps the later
    // one from replacing a device whose counters are already in use. The mutex also guards
    // devicesKept_, which is shared by all lines.
    const std::lock_guard<std::mutex> guard(keepMutex_);
    if (Device* device = slot.load(std::memory_order_relaxed)) {
        return &device->counters;
    }
    if (devicesKept_ == kMaxDevices) {
        // One bit per slave, so a device refused many times counts once: slave 70 sets bit 6 of
        // word 1. Since devicesKept_ never falls, a refused device is not kept later either.
        const auto bit = uint64_t{1} << (slave % 64);
        line.notKept[static_cast<std::size_t>(slave / 64)].fetch_or(bit, std::memory_order_relaxed);
        return nullptr;
    }
    ++devicesKept_;
    auto* device = new Device();
    slot.store(device, std::memory_order_release);
    return &device->counters;
}

LinkStatistics::Snapshot LinkStatistics::snapshot() const {
    Snapshot snapshot;
    const std::size_t count = lineCount_.load(std::memory_order_acquire);
    for (std::size_t n = 0; n < count; ++n) {
        const Line& line = *lines_[n].load(std::memory_order_acquire);
        snapshot.lines.push_back(LineCounts{line.path, line.counters.counts()});
        for (int slave = 0; slave < kSlaves; ++slave) {
            const auto& slot = line.devices[static_cast<std::size_t>(slave)];
            if (const Device* device = slot.load(std::memory_order_acquire)) {
                snapshot.devices.push_back(
                    DeviceCounts{line.path, slave, device->counters.counts()});
            }
        }
        for (const auto& bits : line.notKept) {
            snapshot.devicesNotKept +=
                std::bitset<64>(bits.load(std::memory_order_relaxed)).count();
        }
    }
    snapshot.linksOnLinesNotKept = linksOnLinesNotKept_.load(std::memory_order_relaxed);
    std::sort(snapshot.lines.begin(), snapshot.lines.end(),
              [](const LineCounts& a, const LineCounts& b) { return a.port < b.port; });
    std::sort(snapshot.devices.begin(), snapshot.devices.end(),
              [](const DeviceCounts& a, const DeviceCounts& b) {
                  return std::tie(a.port, a.slave) < std::tie(b.port, b.slave);
              });
    return snapshot;
}

}  // namespace vantrel
