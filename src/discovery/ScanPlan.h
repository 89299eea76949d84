#pragma once

#include "catalogue/SunSpecKey.h"
#include "link/ConnectionParams.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {
class SunSpecChainCache;
}

namespace vantrel::catalogue {
class Catalogue;
}

namespace vantrel::discovery {

// The probes of one (definition, port, baud rate) of a scan: every address from `first` to
// `last` at the candidate's port and baud rate, in ascending order.
struct ScanPass {
    ConnectionParams candidate;  // port and baud set; the address is set per probe
    int64_t first = 0;
    int64_t last = 0;
    // The definition's texts for a find, read when the pass was planned; absent when they do
    // not read, which drops every find of the pass but none of its probes.
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    std::string line;  // the key under which the port's line is locked
    // For a definition found by its SunSpec chain: the models and bases of its probe, which
    // then reads no text.
    std::optional<catalogue::SunSpecKey> sunspec;

    uint64_t probes() const { return static_cast<uint64_t>(last - first + 1); }
};

// Every probe a discovery makes, in the order a scan made one after the other would make
// them, with the catalogue error that would end that scan after the last of them. Knowing the
// error before the first probe lets lines be scanned side by side without probing past it.
struct ScanPlan {
    std::vector<ScanPass> passes;
    std::exception_ptr error;  // raised once every pass is done; null when the scan ends well
    uint64_t probesTotal = 0;
    // Where the chains of the SunSpec devices found are remembered; none: nowhere.
    SunSpecChainCache* chains = nullptr;
};

// The plan of discoverDevices for this identifier. Its cost grows with the definitions of the
// identifier, not with the catalogue.
// `chains` (which must outlive the scan) receives the chains its SunSpec finds walked.
ScanPlan planDevices(const catalogue::Catalogue& models, const std::string& identifier,
                     SunSpecChainCache* chains = nullptr);
// The plan of discoverAllDevices.
ScanPlan planAllDevices(const catalogue::Catalogue& models, SunSpecChainCache* chains = nullptr);

}  // namespace vantrel::discovery
