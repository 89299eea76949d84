#pragma once

#include "catalogue/CheckReport.h"

#include <optional>
#include <string>

// The checks of the entries written together with an export limit: the enable switch and the
// revert time. Whether their block has an export limit entry at all is the block walk's part.
namespace vantrel::catalogue::check {

// "address" of an entry that setExportLimit writes: an integer that names a register.
void checkWriteAddress(Report& report, const YAML::Node& field, const std::string& what);

// "address", a type that can be an enable register, and whole "enableValue"/"disableValue"
// that fit it; "disableAtFull" true or false.
void checkEnableEntry(Report& report, const YAML::Node& field,
                      const std::optional<std::string>& type, const std::string& where);

// "address", a type that can hold a revert time, a usable "gain", and a whole, not negative
// "defaultSeconds" (whether it fits the register is the write's refusal to give).
// `gainChecked`: the decoding check has already reported a "gain" that does not convert.
void checkRevertEntry(Report& report, const YAML::Node& field,
                      const std::optional<std::string>& type, const std::string& where,
                      bool gainChecked);

}  // namespace vantrel::catalogue::check
