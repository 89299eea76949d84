/*
 * Turns one register into a usable scale exponent, or into nothing when the value marks the factor
 * as unavailable.
 */
#include "catalogue/FieldRecord.h"

#include <algorithm>

namespace vantrel::catalogue {

std::optional<int> exponentOf(const ScaleReading& source, uint16_t word) {
    const uint64_t raw = rawValueOf(&word, 1, source.layout);
    // Both tests see the raw value after the layout's byte swap and before any sign is applied.
    if (raw == 0x8000 || listedInvalid(source.invalid, raw)) {
        return std::nullopt;
    }
    const auto exponent = static_cast<int>(numberOf(*source.type, raw));
    if (exponent < kMinScaleExponent || exponent > kMaxScaleExponent) {
        return std::nullopt;
    }
    return exponent;
}

bool listedInvalid(const std::vector<uint64_t>& invalid, uint64_t raw) {
    return std::find(invalid.begin(), invalid.end(), raw) != invalid.end();
}

}  // namespace vantrel::catalogue
