#include "catalogue/LimitSettingsCheck.h"

#include <cmath>

namespace vantrel::catalogue::check {

void checkWriteAddress(Report& report, const YAML::Node& field, const std::string& what,
                       const WritePlace& place) {
    if (place.model) {
        if (field["address"].IsDefined()) {
            report.error(field["address"],
                         what + ": a write field of a model block (model " +
                             std::to_string(*place.model) +
                             ") takes no \"address\"; the register written is the one its "
                             "position gives" +
                             (place.fromPosition ? ", offset " + std::to_string(*place.fromPosition)
                                                 : std::string()));
        }
        return;
    }
    const auto address = keyAs<int>(report, field, "address", what, kInteger);
    if (address && !isRegisterAddress(*address)) {
        report.error(field["address"], what + ": \"address\" is outside " +
                                           std::to_string(kFirstRegister) + " to " +
                                           std::to_string(kLastRegister));
    } else if (address && place.fromPosition && *address != *place.fromPosition) {
        report.error(field["address"],
                     what + ": \"address\" is " + std::to_string(*address) +
                         ", but the entry's position in its block is register " +
                         std::to_string(*place.fromPosition) +
                         ", so the value read and the register written are not the same");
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
                      const std::optional<std::string>& type, const std::string& where,
                      const WritePlace& place) {
    const std::string what = where + " (export limit enable)";
    checkWriteAddress(report, field, what, place);
    const FieldType* known = settingType(report, field, type, kEnableSetting, what);
    checkFits(report, field, "enableValue", known, what);
    checkFits(report, field, "disableValue", known, what);
    optionalKeyAs<bool>(report, field, "disableAtFull", what, kBoolean);
}

void checkRevertEntry(Report& report, const YAML::Node& field,
                      const std::optional<std::string>& type, const std::string& where,
                      bool gainChecked, const WritePlace& place) {
    const std::string what = where + " (export limit revert time)";
    checkWriteAddress(report, field, what, place);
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
