#pragma once

#include "catalogue/FieldType.h"
#include "catalogue/SunSpecKey.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::catalogue {

// The fewest and most registers one identification read may take; outside this range no probe
// of the definition is made.
inline constexpr int32_t kMinMatchingLength = 1;
inline constexpr int32_t kMaxMatchingLength = kMaxReadRegisters;
// A probe without "matchingOffset".
inline constexpr int32_t kMatchAnywhere = -1;

// The settings every identification read of a definition shares: the serial settings (unset
// for a definition of TCP endpoints alone) and the probe.
struct ProbeRecord {
    char parity = '\0';
    char stop = '\0';
    int32_t data = 0;
    uint64_t matchingReg = 0;
    int32_t matchingLength = 0;
    std::string matchingValue;
    std::vector<uint16_t> matchingWords;  // a run of register values the read must hold
    bool matchingInput = false;           // read input registers (function 0x04)
    bool matchingPacked = false;          // two characters per register, high byte first
    // The register of the read where the text and the words must start; kMatchAnywhere lets
    // them stand anywhere in it.
    int32_t matchingOffset = kMatchAnywhere;
};

// One pass of a definition's scan: every address from `first` to `last` at one serial port and
// baud rate, or at one Modbus TCP endpoint (no baud rate).
struct PassRecord {
    std::string port;  // the "supportedInterfaces" entry as written
    std::string baud;  // empty for an endpoint
    std::string host;  // an endpoint's host and port, as TcpEndpoint spells them
    int32_t tcpPort = 0;
    int32_t first = 0;
    int32_t last = 0;
    bool endpoint = false;
};

// What a discovery of the definition does, worked out when it is loaded: the settings of its
// probes and its passes in scan order; the line its planning writes and the catalogue error
// that ends the scan after those passes are the definition's faults (below).
struct ScanRecord {
    ProbeRecord probe;
    std::vector<PassRecord> passes;
    // The model chain a device must carry, for a definition found by its SunSpec models
    // instead of a register text; absent for every other definition.
    std::optional<SunSpecKey> sunspec;
    // "manufacturer" and "model" of every find; absent when they do not read as texts, which
    // drops every find of the definition but none of its probes.
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
};

// What reading a definition's keys ran into, kept apart since most definitions have none.
struct DefinitionFaults {
    std::string identifierError;        // when "identifier" is not a single text
    std::optional<std::string> notice;  // written on standard error each time it is planned
    std::optional<std::string> error;   // the catalogue error that ends its scan
};

// One entry of a "DeviceList", compiled at the loading: each key a request or a scan reads,
// as the value it reads, or the error that reading it raises.
struct DefinitionRecord {
    static constexpr uint32_t kNone = UINT32_MAX;

    uint32_t index = 0;  // its place in catalogue order
    uint32_t file = 0;   // index into the catalogue's definition files
    // The next definition with the same identifier, in catalogue order; kNone for the last.
    uint32_t nextWithIdentifier = kNone;
    // The "identifier" when it is a single text; a definition without one is found by no
    // request, and a scan that meets it raises faults->identifierError.
    std::optional<std::string> identifier;
    // The list name as the loading reads it ("null" for a null value), one of the catalogue's.
    const std::string* dataPointList = nullptr;
    ScanRecord scan;
    std::unique_ptr<DefinitionFaults> faults;  // null when every key read

    const std::string& identifierError() const { return faults ? faults->identifierError : none(); }
    const std::optional<std::string>& notice() const { return faults ? faults->notice : nothing(); }
    const std::optional<std::string>& scanError() const {
        return faults ? faults->error : nothing();
    }
    DefinitionFaults& fault() {
        if (!faults) {
            faults = std::make_unique<DefinitionFaults>();
        }
        return *faults;
    }

  private:
    static const std::string& none() {
        static const std::string empty;
        return empty;
    }
    static const std::optional<std::string>& nothing() {
        static const std::optional<std::string> empty;
        return empty;
    }
};

}  // namespace vantrel::catalogue
