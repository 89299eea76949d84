#pragma once

#include "catalogue/differential/ListModel.h"
#include "catalogue/differential/SplitMix.h"

#include <cstdint>
#include <string>
#include <vector>

// Field entries as a datapoint list's author writes them: every type of the format, mapped or
// only skipping registers, with the keys that go with each, in the number spellings YAML
// allows. Defects come later (DefectMaker); what is made here reads and decodes.
namespace vantrel::test::differential {

// An integer in one of the spellings the format reads: decimal, 0x hexadecimal, leading-0
// octal, with a plus sign, or quoted.
std::string intText(SplitMix& rng, long long value);
std::string hexText(uint64_t value);

// A mapped or unmapped field of any type, named "v<serial>" when mapped. Its position is
// set by the block.
FieldModel valueField(SplitMix& rng, int serial);

// A mapped sunssf (or now and then int16) field under `name`, whose register holds an
// exponent.
FieldModel scaleSource(SplitMix& rng, const std::string& name);

// Whether a "scaleFactor" makes sense on the field: a mapped number.
bool takesScaleFactor(const FieldModel& field);

// The fields of a block that takes the export limit: the limit (with or without its scale
// factor), and now and then an enable and a revert time register, and some value fields.
// `start` is the block's first register, for the "address" keys.
std::vector<FieldModel> limitFields(SplitMix& rng, int serial, int start);

// The registers the field takes, as the decoder counts them, and whether it moves the
// position; from its keys as made here.
void measure(FieldModel& field);

}  // namespace vantrel::test::differential
