/*
 * Keeps walked chains in a list ordered by last use, with a map from line and slave to the list
 * entry, so neither lookup nor eviction has to search the list. Both change together under one
 * mutex. find and remember first drop idle entries and then put the entry they touch at the front,
 * which keeps the oldest at the back.
 */
#include "SunSpecChainCache.h"

#include "link/LineLock.h"
#include "link/RequestLink.h"

namespace vantrel {

// Room for at least one entry: with 0 the loop in remember would go on to erase from an empty
// list.
SunSpecChainCache::SunSpecChainCache(std::size_t capacity,
                                     std::chrono::steady_clock::duration idleLimit, Clock clock)
    : capacity_(capacity == 0 ? 1 : capacity), idleLimit_(idleLimit), clock_(std::move(clock)) {}

std::optional<SunSpecChain> SunSpecChainCache::find(const std::string& line, int slave) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto now = clock_();
    dropIdle(now);
    const auto found = index_.find(Key{line, slave});
    if (found == index_.end()) {
        return std::nullopt;
    }
    found->second->lastUse = now;
    // Splicing moves the node without copying it, so the iterator in index_ stays good.
    order_.splice(order_.begin(), order_, found->second);
    return found->second->chain;
}

void SunSpecChainCache::remember(const std::string& line, int slave, SunSpecChain chain) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto now = clock_();
    dropIdle(now);
    Key key{line, slave};
    const auto found = index_.find(key);
    // Dropping the old entry first keeps a replacement from pushing out another device when the
    // cache is full.
    if (found != index_.end()) {
        erase(found->second);
    }
    while (order_.size() >= capacity_) {
        erase(std::prev(order_.end()));
    }
    order_.push_front(Entry{key, std::move(chain), now});
    index_.emplace(std::move(key), order_.begin());
}

void SunSpecChainCache::forget(const std::string& line, int slave) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = index_.find(Key{line, slave});
    if (found != index_.end()) {
        erase(found->second);
    }
}

std::size_t SunSpecChainCache::size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return order_.size();
}

// The least recently used entries are at the back, so the idle ones are found there, and each
// call frees what has gone idle without a timer of its own.
void SunSpecChainCache::dropIdle(std::chrono::steady_clock::time_point now) {
    while (!order_.empty() && now - order_.back().lastUse >= idleLimit_) {
        erase(std::prev(order_.end()));
    }
}

void SunSpecChainCache::erase(Order::iterator entry) {
    // The index goes first, since the key it is looked up by lives in the list entry.
    index_.erase(entry->key);
    order_.erase(entry);
}

std::string sunSpecChainLine(const ConnectionParams& params) {
    return params.isTcp() ? lineName(params) : LineLock::canonicalLine(params.port);
}

}  // namespace vantrel
