#include "control/ExportLimitValue.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

namespace vantrel::control {
namespace {

// How close (relative) a quotient must come to a whole number to be taken as that number.
// A decimal gain such as 0.1 is held in binary slightly off (by at most 2^-53 relative), so
// 57 / 0.1 comes out as 569.99999999999997 and would truncate to 569. The arithmetic below
// adds less than 2^-62 relative on top, so anything within this bound is the decimal
// quotient's own whole number.
constexpr long double kWholeTolerance = 1e-15L;

// The product value * nominalPower is formed as a 64-bit integer and 100 * gain in extended
// precision, both exact, so the only rounding left is that of the one division.
long double quotient(const LimitRegister& reg, int value, int nominalPower) {
    if (reg.unit == "percent") {
        return static_cast<long double>(value) / reg.gain;
    }
    const long long product = static_cast<long long>(value) * nominalPower;
    return static_cast<long double>(product) / (100.0L * reg.gain);
}

long double truncateTowardZero(long double q) {
    const long double whole = std::round(q);
    if (std::fabs(q - whole) <= kWholeTolerance * std::fabs(whole)) {
        return whole;
    }
    return std::trunc(q);
}

std::string numberText(long double x, int precision) {
    if (std::isfinite(x) && std::fabs(x) < 9.0e18L && x == std::trunc(x)) {
        return std::to_string(static_cast<long long>(x));
    }
    std::ostringstream text;
    text << std::setprecision(precision) << x;
    return text.str();
}

LimitWrite refuse(LimitWrite::Kind kind, std::string reason) {
    LimitWrite write;
    write.kind = kind;
    write.reason = std::move(reason);
    return write;
}

LimitWrite outOfRange(const std::string& valueText, const std::string& why) {
    return refuse(
        LimitWrite::Kind::kOutOfRange,
        "register value " + valueText + " is out of range for the register (" + why + ")");
}

// 10^exponent is applied by multiplication from below 0 and by division above it, so that a
// register in tenths of a percent (exponent -1) takes exactly ten times the percentage.
long double scaledQuotient(const LimitRegister& reg, int value, int nominalPower) {
    long double q = quotient(reg, value, nominalPower);
    for (int i = 0; i < (reg.exponent < 0 ? -reg.exponent : reg.exponent); ++i) {
        q = reg.exponent < 0 ? q * 10 : q / 10;
    }
    return q;
}

}  // namespace

LimitWrite planLimitWrite(const LimitRegister& reg, int value, int nominalPower) {
    if (!catalogue::isLimitUnit(reg.unit)) {
        return refuse(LimitWrite::Kind::kUnknownUnit,
                      "unknown unit \"" + reg.unit + "\": the limit is written in percent or W");
    }
    if (reg.gain == 0 || !std::isfinite(reg.gain)) {
        // No raw value times an infinite gain gives the limit, so that quotient is undefined.
        const long double q = std::isinf(reg.gain) ? std::numeric_limits<long double>::quiet_NaN()
                                                   : quotient(reg, value, nominalPower);
        return outOfRange(numberText(q, 21),
                          "gain " + numberText(reg.gain, 15) + " is zero or not finite");
    }
    const catalogue::FieldType* type = catalogue::findFieldType(reg.type);
    if (type == nullptr || !type->writable) {
        return refuse(LimitWrite::Kind::kUnknownType, "");
    }
    const long double q = scaledQuotient(reg, value, nominalPower);
    const long double exact =
        type->encoding == catalogue::Encoding::Float ? q : truncateTowardZero(q);
    std::string why;
    const std::optional<uint64_t> raw = catalogue::rawValueFor(*type, exact, why);
    if (!raw) {
        return outOfRange(numberText(exact, 21), why);
    }
    LimitWrite write;
    write.words = catalogue::wordsOf(*raw, type->width, reg.layout);
    return write;
}

}  // namespace vantrel::control
