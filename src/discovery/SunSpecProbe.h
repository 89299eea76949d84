#pragma once

#include "catalogue/SunSpecKey.h"
#include "link/ConnectionParams.h"
#include "link/SunSpecChain.h"

#include <json/value.h>

#include <optional>
#include <string>

namespace vantrel::discovery {

// What a device found by its SunSpec chain tells of itself: the chain, and the identification
// points of its common model (model 1), each absent when it could not be read.
struct SunSpecFind {
    SunSpecChain chain;
    std::optional<std::string> manufacturer;  // Mn
    std::optional<std::string> model;         // Md
    std::optional<std::string> serialNumber;  // SN
    std::optional<std::string> version;       // Vr
};

// The probe of a definition with "sunspec" through `read`: "SunS" at the key's bases in turn,
// the walk of the chain from the first base that has it, and, when every model of the key is
// in a chain read whole, model 1's identification. `walk` receives the walk (also when it is
// no find).
std::optional<SunSpecFind> findSunSpecDevice(const catalogue::SunSpecKey& key,
                                             const SunSpecReader& read,
                                             SunSpecWalk* walk = nullptr);

// The same over a probe's own link at the candidate's port, baud rate and address (the
// options of every probe: 100 ms for an answer). A baud text that does not convert throws.
std::optional<SunSpecFind> probeSunSpec(const ConnectionParams& candidate,
                                        const catalogue::SunSpecKey& key,
                                        SunSpecWalk* walk = nullptr);

// Adds what a SunSpec find carries besides every find's members: "deviceManufacturer",
// "deviceModel", "serialNumber" and "version" (null when unreadable) and "models".
void addSunSpecMembers(const SunSpecFind& find, Json::Value& element);

}  // namespace vantrel::discovery
