/*
 * Both functions pass over devices without limit controls. One turns the nearest deadline into a
 * wait in milliseconds, the other hands each device to revertIfDue and logs the line it returns.
 */
#include "DeviceClock.h"

#include <algorithm>

namespace vantrel::sim {

int untilNextRevert(const RegisterMap& map) {
    int timeout = -1;
    const auto now = Clock::now();
    for (const Device& device : map.devices) {
        if (!device.control || !device.control->deadline) {
            continue;
        }
        // Rounding down would end a wait with 0.4 ms left before the deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*device.control->deadline - now);
        const int ms = static_cast<int>(std::clamp<long>(left.count(), 0, 86400000L));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    return timeout;
}

void revertDue(RegisterMap& map, RequestLog& log) {
    const auto now = Clock::now();
    for (Device& device : map.devices) {
        if (!device.control) {
            continue;
        }
        if (const auto line = revertIfDue(*device.control, device.words, device.slave, now)) {
            log.line(*line);
        }
    }
}

}  // namespace vantrel::sim
