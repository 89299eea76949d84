#pragma once

namespace vantrel::test {

// A sanitizer's shadow memory multiplies what the service's resident memory shows: memory
// bounds are those of the plain build, where they are checked as they are, times this.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryScale = 8;
#else
constexpr long kMemoryScale = 1;
#endif

}  // namespace vantrel::test
