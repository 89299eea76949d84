#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vantrel::test::differential {

// splitmix64, and the few draws the generator needs built on it by plain integer arithmetic:
// the standard distributions differ between library versions, and the corpus must not.
class SplitMix {
  public:
    explicit SplitMix(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 to n - 1 (n > 0); the modulo bias is far below anything a case depends on.
    uint64_t below(uint64_t n) { return next() % n; }
    int index(std::size_t n) { return static_cast<int>(below(n)); }
    // lo to hi, both included.
    int between(int lo, int hi) {
        return lo + static_cast<int>(below(static_cast<uint64_t>(hi - lo) + 1));
    }
    bool percent(int p) { return below(100) < static_cast<uint64_t>(p); }
    bool oneIn(uint64_t n) { return below(n) == 0; }

    template <typename T>
    const T& pick(const std::vector<T>& from) {
        return from[below(from.size())];
    }
    std::string pick(std::initializer_list<const char*> from) {
        return *(from.begin() + below(from.size()));
    }

  private:
    uint64_t state_;
};

}  // namespace vantrel::test::differential
