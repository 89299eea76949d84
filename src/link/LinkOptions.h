#pragma once

#include "link/LinkStatistics.h"

#include <modbus.h>

#include <cstdint>
#include <optional>

namespace vantrel {

// How a caller configures its link, serial or TCP: the response timeout (absent: the library
// default), whether debug output is switched off explicitly, whether a failed connect is
// reported with "Connection failed: " on standard output (discovery probes stay quiet), and the
// table its exchanges are counted in (none: not counted).
struct LinkOptions {
    struct Timeout {
        uint32_t seconds;
        uint32_t microseconds;
    };
    std::optional<Timeout> responseTimeout;
    bool debugOff = false;
    bool reportConnectFailure = true;
    LinkStatistics* statistics = &LinkStatistics::process();
};

// Gives a new context the slave address and the options' timeout and debug setting. False when
// the library refuses the address (RTU takes 0 to 247, TCP 0 to 247 and 255): it then keeps no
// address at all, and its next request would stop the process on an assertion.
bool applyLinkOptions(modbus_t* ctx, int slave, const LinkOptions& options);

}  // namespace vantrel
