#pragma once

#include "link/ConnectionParams.h"
#include "link/SunSpecChain.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vantrel {

// The chains walked so far, per line and slave, so that a request on a known device costs
// the reads it always did and no walk. Memory only and bounded: the least recently used
// entry goes when it is full, and an entry unused for `idleLimit` is forgotten (a device
// that was away that long may have had its firmware, and so its chain, changed). Safe to
// use from every worker at once.
class SunSpecChainCache {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t kDefaultCapacity = 256;
    static constexpr std::chrono::minutes kDefaultIdleLimit{10};

    explicit SunSpecChainCache(std::size_t capacity = kDefaultCapacity,
                               std::chrono::steady_clock::duration idleLimit = kDefaultIdleLimit,
                               Clock clock = std::chrono::steady_clock::now);

    // The chain remembered for the slave on the line, which counts as a use; nothing when
    // there is none or it has been unused too long.
    std::optional<SunSpecChain> find(const std::string& line, int slave);
    // Remembers (or replaces) the slave's chain.
    void remember(const std::string& line, int slave, SunSpecChain chain);
    // Forgets the slave's chain, as when it no longer matches the device.
    void forget(const std::string& line, int slave);
    // Entries held now, unused ones included until they are met or pushed out.
    std::size_t size() const;

  private:
    using Key = std::pair<std::string, int>;
    struct Entry {
        Key key;
        SunSpecChain chain;
        std::chrono::steady_clock::time_point lastUse;
    };
    using Order = std::list<Entry>;  // most recently used first

    void dropIdle(std::chrono::steady_clock::time_point now);
    void erase(Order::iterator entry);

    const std::size_t capacity_;
    const std::chrono::steady_clock::duration idleLimit_;
    const Clock clock_;
    mutable std::mutex mutex_;
    Order order_;
    std::map<Key, Order::iterator> index_;
};

// The line under which a device's chain is remembered: the serial line as its lock knows it (so
// two names of one port are one line), or the TCP endpoint. Discovery and the requests both
// key the cache with it.
std::string sunSpecChainLine(const ConnectionParams& params);

}  // namespace vantrel
