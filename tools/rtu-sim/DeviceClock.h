#pragma once

#include "RegisterMap.h"
#include "RequestLog.h"

namespace vantrel::sim {

// Milliseconds until the first revert timer of the map runs out (rounded up); -1 for none.
int untilNextRevert(const RegisterMap& map);

// Reverts every device whose timer ran out, by its own clock, whether or not a request came,
// and logs each revert.
void revertDue(RegisterMap& map, RequestLog& log);

}  // namespace vantrel::sim
