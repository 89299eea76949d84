#pragma once

#include <cstdint>
#include <vector>

namespace vantrel::catalogue {

// A definition's "sunspec": the SunSpec models a device must carry to be found as this model,
// and the addresses where its "SunS" marker may stand, tried in this order.
struct SunSpecKey {
    std::vector<uint16_t> models;
    std::vector<uint16_t> baseAddresses{40000, 0, 50000};
};

}  // namespace vantrel::catalogue
