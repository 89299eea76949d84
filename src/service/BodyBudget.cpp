/*
 * Counts bytes against one shared atomic total: a BudgetShare adds up what it took through
 * BodyBudget::take and gives that sum back once, on release, on being assigned over or at its end.
 */
#include "service/BodyBudget.h"

#include <utility>

namespace vantrel {

bool BodyBudget::take(std::size_t bytes) {
    std::size_t free = free_.load(std::memory_order_relaxed);
    while (free >= bytes) {
        // A failed exchange reloads `free`, so the size is tested again before subtracting and the
        // unsigned count cannot wrap: with 100 free, taking 150 returns false.
        if (free_.compare_exchange_weak(free, free - bytes, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

BudgetShare::BudgetShare(BudgetShare&& other) noexcept
    : budget_(other.budget_), bytes_(std::exchange(other.bytes_, 0)) {}

BudgetShare& BudgetShare::operator=(BudgetShare&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = other.budget_;
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool BudgetShare::grow(std::size_t bytes) {
    if (bytes == 0) {
        return true;
    }
    if (budget_ == nullptr || !budget_->take(bytes)) {
        return false;
    }
    bytes_ += bytes;
    return true;
}

void BudgetShare::release() {
    if (budget_ != nullptr && bytes_ != 0) {
        budget_->give(std::exchange(bytes_, 0));
    }
}

}  // namespace vantrel
