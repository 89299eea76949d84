/*
 * Sorts the result of a Modbus exchange into an outcome and keeps running totals. classifyExchange
 * maps a return code and libmodbus error to the outcome that record then counts, and counts copies
 * the totals out. The totals are relaxed atomics, so a snapshot taken during a record can show the
 * exchange without its timeout; the last error and its time share a mutex and stay a matching
 * pair.
 */
#include "link/ExchangeCounters.h"

#include <modbus.h>

#include <cerrno>

namespace vantrel {

ExchangeOutcome classifyExchange(int rc, int error) {
    if (rc != -1) {
        return ExchangeOutcome::kAnswered;
    }
    switch (error) {
        case ETIMEDOUT:
            return ExchangeOutcome::kTimeout;
        case EMBBADCRC:
        case EMBBADDATA:
            return ExchangeOutcome::kBadFrame;
        case EMBBADEXC:  // an exception answer whose code or length is wrong
        case EMBUNKEXC:
            return ExchangeOutcome::kException;
        case EMBBADSLAVE:
            return ExchangeOutcome::kForeignAnswer;
        case EMBMDATA:  // "Too many data": nothing was sent
            return ExchangeOutcome::kNotSent;
        default:
            break;
    }
    // Exception code 2, an illegal data address, arrives as MODBUS_ENOBASE + 2. The strict upper
    // bound keeps out libmodbus's own errors, which start at MODBUS_EXCEPTION_MAX.
    if (error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX) {
        return ExchangeOutcome::kException;
    }
    return ExchangeOutcome::kOtherError;
}

void ExchangeCounters::record(ExchangeOutcome outcome, int error, int64_t nowMs) {
    if (outcome == ExchangeOutcome::kNotSent) {
        return;
    }
    exchanges_.fetch_add(1, std::memory_order_relaxed);
    switch (outcome) {
        case ExchangeOutcome::kAnswered:
            lastSuccessMs_.store(nowMs, std::memory_order_relaxed);
            // Returning here skips the error update, so an earlier error stays on record after a
            // success.
            return;
        case ExchangeOutcome::kTimeout:
            timeouts_.fetch_add(1, std::memory_order_relaxed);
            break;
        case ExchangeOutcome::kBadFrame:
            badFrames_.fetch_add(1, std::memory_order_relaxed);
            break;
        case ExchangeOutcome::kException:
            exceptions_.fetch_add(1, std::memory_order_relaxed);
            break;
        case ExchangeOutcome::kForeignAnswer:
            foreignAnswers_.fetch_add(1, std::memory_order_relaxed);
            break;
        // Other errors have no counter of their own and show only in the exchange total and the
        // last error.
        case ExchangeOutcome::kOtherError:
        case ExchangeOutcome::kNotSent:
            break;
    }
    const std::lock_guard<std::mutex> guard(errorMutex_);
    lastError_ = error;
    lastErrorMs_ = nowMs;
}

ExchangeCounts ExchangeCounters::counts() const {
    ExchangeCounts counts;
    counts.exchanges = exchanges_.load(std::memory_order_relaxed);
    counts.timeouts = timeouts_.load(std::memory_order_relaxed);
    counts.badFrames = badFrames_.load(std::memory_order_relaxed);
    counts.exceptions = exceptions_.load(std::memory_order_relaxed);
    counts.foreignAnswers = foreignAnswers_.load(std::memory_order_relaxed);
    counts.lateAnswersDrained = lateAnswersDrained_.load(std::memory_order_relaxed);
    counts.lastSuccessMs = lastSuccessMs_.load(std::memory_order_relaxed);
    int error = 0;
    {
        const std::lock_guard<std::mutex> guard(errorMutex_);
        error = lastError_;
        counts.lastErrorMs = lastErrorMs_;
    }
    // A time of 0 means no error is recorded yet, so the text keeps its initial value.
    if (counts.lastErrorMs != 0) {
        counts.lastError = modbus_strerror(error);
    }
    return counts;
}

}  // namespace vantrel
