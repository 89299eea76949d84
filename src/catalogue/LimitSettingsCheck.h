#pragma once

#include "catalogue/CheckReport.h"

#include <optional>
#include <string>

// The checks of the entries written together with an export limit: the enable switch and the
// revert time. Whether their block has an export limit entry at all is the block walk's part.
namespace vantrel::catalogue::check {

// Where the block puts an entry that setExportLimit writes.
struct WritePlace {
    std::optional<int> model;               // the block's "model", when it has one
    std::optional<long long> fromPosition;  // the register its position gives, when known
};

// "address" of an entry that setExportLimit writes: an integer that names a register, and
// the register the entry's position gives (the one its value is read from); none at all in
// a model block, where the position alone decides.
void checkWriteAddress(Report& report, const YAML::Node& field, const std::string& what,
                       const WritePlace& place);

// "address", a type that can be an enable register, and whole "enableValue"/"disableValue"
// that fit it; "disableAtFull" true or false.
void checkEnableEntry(Report& report, const YAML::Node& field,
                      const std::optional<std::string>& type, const std::string& where,
                      const WritePlace& place);

// "address", a type that can hold a revert time, a usable "gain", and a whole, not negative
// "defaultSeconds" (whether it fits the register is the write's refusal to give).
// `gainChecked`: the decoding check has already reported a "gain" that does not convert.
void checkRevertEntry(Report& report, const YAML::Node& field,
                      const std::optional<std::string>& type, const std::string& where,
                      bool gainChecked, const WritePlace& place);

}  // namespace vantrel::catalogue::check
