#include "control/LimitSettings.h"

namespace vantrel::control {
namespace {

LimitWrite refusal(std::string reason) {
    LimitWrite write;
    write.kind = LimitWrite::Kind::kOutOfRange;
    write.reason = std::move(reason);
    return write;
}

// The setting's type from the field type table, or nothing when the table says it cannot be
// that register.
const catalogue::FieldType* settingType(const std::string& name, catalogue::Setting setting) {
    const catalogue::FieldType* type = catalogue::findFieldType(name);
    return type != nullptr && catalogue::takesSetting(*type, setting) ? type : nullptr;
}

}  // namespace

LimitWrite planEnableWrite(const EnableRegister& reg, int percent) {
    const catalogue::FieldType* type = settingType(reg.type, catalogue::kEnableSetting);
    if (type == nullptr) {
        return refusal("type \"" + reg.type + "\" cannot be an enable register; it is " +
                       catalogue::settingTypeNames(catalogue::kEnableSetting));
    }
    const int value = percent >= 100 && reg.disableAtFull ? reg.disableValue : reg.enableValue;
    std::string why;
    const std::optional<uint64_t> raw = catalogue::rawValueFor(*type, value, why);
    if (!raw) {
        return refusal("enable register value " + std::to_string(value) +
                       " is out of range for the register (" + why + ")");
    }
    LimitWrite write;
    write.words = catalogue::wordsOf(*raw, type->width, reg.layout);
    return write;
}

LimitWrite planRevertWrite(const RevertRegister& reg, int seconds) {
    if (settingType(reg.type, catalogue::kRevertTimeSetting) == nullptr) {
        return refusal("type \"" + reg.type + "\" cannot be a revert time register; it is " +
                       catalogue::settingTypeNames(catalogue::kRevertTimeSetting));
    }
    // A time in seconds over a gain in seconds is the same quotient as a percentage over the
    // gain of a percent register, with the same exactness for decimal gains such as 0.001.
    LimitRegister asLimit;
    asLimit.type = reg.type;
    asLimit.unit = "percent";
    asLimit.gain = reg.gain;
    asLimit.layout = reg.layout;
    LimitWrite write = planLimitWrite(asLimit, seconds, 0);
    if (write.kind != LimitWrite::Kind::kWrite) {
        return refusal("revert time " + std::to_string(seconds) + " s: " + write.reason);
    }
    return write;
}

}  // namespace vantrel::control
