#pragma once

#include "catalogue/differential/ListModel.h"
#include "catalogue/differential/SplitMix.h"

#include <string>

namespace vantrel::test::differential {

// Spoils the list in one place, as an author's slip would: a key missing, of the wrong YAML
// kind, or with a value that does not convert; an unknown type, a field beyond its block, bad
// bounds, a block without "fields", a list without "DataPoints", a bad export limit key.
// Returns what it did, for the dump.
std::string addDefect(SplitMix& rng, ListModel& list);

}  // namespace vantrel::test::differential
