#pragma once

#include "catalogue/differential/CaseGenerator.h"
#include "catalogue/differential/ListModel.h"
#include "catalogue/differential/SplitMix.h"

namespace vantrel::test::differential {

// The device's registers for the list: random words, biased toward the values that decoding
// treats apart (0, 0x8000, 0xFFFF, 0x7FFF, NaN and infinity patterns, a field's own
// "invalidValue" entries, scale exponents from -11 to 11), texts with bytes of every kind, and
// now and then a register that answers an exception or does not keep a write.
RegisterImage registersFor(SplitMix& rng, const ListModel& list);

}  // namespace vantrel::test::differential
