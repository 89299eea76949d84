#pragma once

#include <atomic>
#include <cstddef>

namespace vantrel {

// The bytes that request bodies, and the calls parsed from them, may hold across all
// connections at once. A connection takes its share before it reads or keeps the bytes, so
// memory follows the service's budget, not what clients send.
class BodyBudget {
  public:
    explicit BodyBudget(std::size_t bytes) : free_(bytes) {}

    // Takes `bytes` from the budget; false, and nothing taken, when fewer are left.
    bool take(std::size_t bytes);
    void give(std::size_t bytes) { free_.fetch_add(bytes, std::memory_order_relaxed); }

  private:
    std::atomic<std::size_t> free_;
};

// A share of a budget, given back when it ends.
class BudgetShare {
  public:
    BudgetShare() = default;
    explicit BudgetShare(BodyBudget& budget) : budget_(&budget) {}
    ~BudgetShare() { release(); }
    BudgetShare(BudgetShare&& other) noexcept;
    BudgetShare& operator=(BudgetShare&& other) noexcept;
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

    // Grows the share by `bytes`; false when the budget has not that many left.
    bool grow(std::size_t bytes);
    void release();
    std::size_t bytes() const { return bytes_; }

  private:
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace vantrel
