/*
 * A refused slave address does not stop the timeout and debug setting from being applied; it only
 * turns the result false.
 */
#include "link/LinkOptions.h"

namespace vantrel {

bool applyLinkOptions(modbus_t* ctx, int slave, const LinkOptions& options) {
    const bool addressable = modbus_set_slave(ctx, slave) == 0;
    if (options.responseTimeout) {
        modbus_set_response_timeout(ctx, options.responseTimeout->seconds,
                                    options.responseTimeout->microseconds);
    }
    if (options.debugOff) {
        modbus_set_debug(ctx, 0);
    }
    return addressable;
}

}  // namespace vantrel
