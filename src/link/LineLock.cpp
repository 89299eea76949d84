#include "link/LineLock.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantrel {

using Clock = std::chrono::steady_clock;

// The line is handed out in the order links asked for it (a ticket lock), so a long scan that
// opens a link per probe cannot keep overtaking a request that is waiting for the line.
struct LineLock::Line {
    // A slave that may still answer an exchange that failed.
    struct Dirty {
        int slave;
        LateAnswer late;
    };

    std::mutex mutex;
    std::condition_variable turnChanged;
    uint64_t nextTicket = 0;
    uint64_t nowServing = 0;
    // Read by the table's pruning without holding the line, hence atomic.
    std::atomic<Clock::rep> lastEnd{0};     // the clock's epoch: long ago
    std::atomic<Clock::rep> dirtyUntil{0};  // the latest expiry of `dirtySlaves`
    std::atomic<std::thread::id> holder{};
    // Only the holder of the line touches them; handing the line over orders the accesses.
    std::vector<Dirty> dirtySlaves;
    struct Owed {
        int slave;
        Shape shape;
    };
    std::vector<Owed> owed;
    std::atomic<bool> owing{false};  // `owed` is not empty: the table keeps the line
};

namespace {

// Lines idle this long are dropped from the table: longer than any silent interval (3.5
// characters at 50 baud take 0.84 s), so forgetting them changes no wait; a line that may
// still carry a late answer counts as busy until that answer would be over. Keeps the table
// small when requests name many different ports.
constexpr auto kForgetAfter = std::chrono::seconds(2);
constexpr std::size_t kPruneAbove = 64;

struct Table {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<LineLock::Line>> lines;
};

Table& table() {
    static Table instance;
    return instance;
}

// Under the table's mutex. An entry that only the table refers to has no holder and no
// waiter, and nobody can take it without that mutex.
void pruneIdle(Table& t) {
    const auto now = Clock::now().time_since_epoch().count();
    for (auto it = t.lines.begin(); it != t.lines.end();) {
        const auto busy = std::max(it->second->lastEnd.load(), it->second->dirtyUntil.load());
        const auto idle = Clock::duration(now - busy);
        if (it->second.use_count() == 1 && idle > kForgetAfter && !it->second->owing.load()) {
            it = t.lines.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

std::string LineLock::canonicalLine(const std::string& port) {
    char resolved[PATH_MAX];
    if (::realpath(port.c_str(), resolved) != nullptr) {
        return resolved;
    }
    return port;
}

LineLock::LineLock(const std::string& port) {
    take(canonicalLine(port));
}

LineLock::LineLock(Canonical /*resolved*/, const std::string& line) {
    take(line);
}

void LineLock::take(const std::string& key) {
    {
        Table& t = table();
        const std::lock_guard<std::mutex> guard(t.mutex);
        if (t.lines.size() > kPruneAbove) {
            pruneIdle(t);
        }
        auto& slot = t.lines[key];
        if (!slot) {
            slot = std::make_shared<LineLock::Line>();
        }
        line_ = slot;
    }
    if (line_->holder.load() == std::this_thread::get_id()) {
        throw std::logic_error("serial line " + key + " is already held by this thread");
    }
    std::unique_lock<std::mutex> guard(line_->mutex);
    const uint64_t ticket = line_->nextTicket++;
    line_->turnChanged.wait(guard, [&] { return line_->nowServing == ticket; });
    line_->holder.store(std::this_thread::get_id());
}

LineLock::~LineLock() {
    line_->holder.store(std::thread::id{});
    {
        const std::lock_guard<std::mutex> guard(line_->mutex);
        ++line_->nowServing;
    }
    line_->turnChanged.notify_all();
}

void LineLock::awaitSilence(std::chrono::microseconds interval) const {
    const Clock::time_point ready =
        Clock::time_point(Clock::duration(line_->lastEnd.load())) + interval;
    if (Clock::now() < ready) {
        std::this_thread::sleep_until(ready);
    }
}

void LineLock::markExchangeEnd() {
    line_->lastEnd.store(Clock::now().time_since_epoch().count());
}

void LineLock::markDirty(int slave, const LateAnswer& late) {
    auto& dirty = line_->dirtySlaves;
    const TimePoint now = Clock::now();
    dirty.erase(std::remove_if(dirty.begin(), dirty.end(),
                               [&](const Line::Dirty& d) { return d.late.expiry <= now; }),
                dirty.end());
    const auto same = std::find_if(dirty.begin(), dirty.end(),
                                   [&](const Line::Dirty& d) { return d.slave == slave; });
    if (same == dirty.end()) {
        dirty.push_back(Line::Dirty{slave, late});
    } else {
        same->late.horizon = std::max(same->late.horizon, late.horizon);
        same->late.ownHorizon = std::max(same->late.ownHorizon, late.ownHorizon);
        same->late.expiry = std::max(same->late.expiry, late.expiry);
    }
    const Clock::rep until = late.expiry.time_since_epoch().count();
    if (until > line_->dirtyUntil.load()) {
        line_->dirtyUntil.store(until);
    }
}

std::optional<LineLock::TimePoint> LineLock::dirtyHorizon(int slave) const {
    const TimePoint now = Clock::now();
    for (const Line::Dirty& d : line_->dirtySlaves) {
        if (d.slave == slave && d.late.expiry > now) {
            return d.late.horizon;
        }
    }
    return std::nullopt;
}

bool LineLock::dirty() const {
    return busyUntil().has_value();
}

std::optional<LineLock::TimePoint> LineLock::busyUntil() const {
    const TimePoint now = Clock::now();
    std::optional<TimePoint> latest;
    for (const Line::Dirty& d : line_->dirtySlaves) {
        if (d.late.expiry > now && (!latest || d.late.ownHorizon > *latest)) {
            latest = d.late.ownHorizon;
        }
    }
    return latest;
}

void LineLock::markOwed(int slave, Shape shape) {
    if (!owes(slave, shape)) {
        line_->owed.push_back(Line::Owed{slave, shape});
        line_->owing.store(true);
    }
}

bool LineLock::owes(int slave) const {
    return std::any_of(line_->owed.begin(), line_->owed.end(),
                       [&](const Line::Owed& o) { return o.slave == slave; });
}

bool LineLock::owes(int slave, Shape shape) const {
    return std::any_of(line_->owed.begin(), line_->owed.end(),
                       [&](const Line::Owed& o) { return o.slave == slave && o.shape == shape; });
}

void LineLock::markInStep(int slave) {
    auto& owed = line_->owed;
    owed.erase(std::remove_if(owed.begin(), owed.end(),
                              [&](const Line::Owed& o) { return o.slave == slave; }),
               owed.end());
    line_->owing.store(!owed.empty());
}

void LineLock::markDrained(TimePoint coveredUntil) {
    auto& dirty = line_->dirtySlaves;
    dirty.erase(
        std::remove_if(dirty.begin(), dirty.end(),
                       [&](const Line::Dirty& d) { return d.late.horizon <= coveredUntil; }),
        dirty.end());
}

}  // namespace vantrel
