#include "catalogue/LimitSettingsCheck.h"

#include <cmath>

namespace vantrel::catalogue::check {

void checkWriteAddress(Report& report, const YAML::Node& field, const std::string& what) {
    const auto address = keyAs<int>(report, field, "address", what, kInteger);
    if (address && !isRegisterAddress(*address)) {
        report.error(field["address"], what + ": \"address\" is outside " +
                                           std::to_string(kFirstRegister) + " to " +
                                           std::to_string(kLastRegister));
    }
}

namespace {

// The setting's type from the field type table, when it can be that register; otherwise the
// finding, and nothing.
const FieldType* settingType(Report& report, const YAML::Node& field,
                             const std::optional<std::string>& type, Setting setting,
                             const std::string& what) {
    if (!type) {
        return nullptr;
    }
    const FieldType* known = findFieldType(*type);
    if (known == nullptr || !takesSetting(*known, setting)) {
        report.error(field["type"], what + ": type \"" + *type + "\" cannot be written here; " +
                                        "it is " + settingTypeNames(setting));
        return nullptr;
    }
    return known;
}

// An integer key whose value must fit the register's type.
void checkFits(Report& report, const YAML::Node& field, const char* key, const FieldType* type,
               const std::string& what) {
    const auto value = optionalKeyAs<long long>(report, field, key, what, kInteger);
    std::string why;
    if (value && type != nullptr && !rawValueFor(*type, static_cast<long double>(*value), why)) {
        report.error(field[key], what + ": \"" + key + "\" " + std::to_string(*value) +
                                     " does not fit the register (" + why + ")");
    }
}

}  // namespace

void checkEnableEntry(Report& report, const YAML::Node& field,
                      const std::optional<std::string>& type, const std::string& where) {
    const std::string what = where + " (export limit enable)";
    checkWriteAddress(report, field, what);
    const FieldType* known = settingType(report, field, type, kEnableSetting, what);
    checkFits(report, field, "enableValue", known, what);
    checkFits(report, field, "disableValue", known, what);
    optionalKeyAs<bool>(report, field, "disableAtFull", what, kBoolean);
}

void checkRevertEntry(Report& report, const YAML::Node& field,
                      const std::optional<std::string>& type, const std::string& where,
                      bool gainChecked) {
    const std::string what = where + " (export limit revert time)";
    checkWriteAddress(report, field, what);
    settingType(report, field, type, kRevertTimeSetting, what);
    const auto gain = gainChecked ? scalarAs<double>(field["gain"])
                                  : optionalKeyAs<double>(report, field, "gain", what, kReal);
    if (gain && (*gain == 0 || !std::isfinite(*gain))) {
        report.error(field["gain"],
                     what + ": a gain of " + field["gain"].Scalar() + " gives no register value");
    }
    const auto seconds = optionalKeyAs<int>(report, field, "defaultSeconds", what, kInteger);
    if (seconds && *seconds < 0) {
        report.error(field["defaultSeconds"],
                     what + ": \"defaultSeconds\" is negative; 0 means never revert");
    }
}

}  // namespace vantrel::catalogue::check
