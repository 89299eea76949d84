#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::catalogue {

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

// What a discovery of the definition does, worked out when it is loaded: the line its planning
// writes (a probe length no read can take), its passes in scan order, and the catalogue error
// that ends the scan after them, when one of its keys does not read where the scan needs it.
struct ScanRecord {
    ProbeRecord probe;
    std::optional<std::string> notice;  // written on standard error each time it is planned
    std::vector<PassRecord> passes;
    std::optional<std::string> error;
    // "manufacturer" and "model" of every find; absent when they do not read as texts, which
    // drops every find of the definition but none of its probes.
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
};

// One entry of a "DeviceList", compiled at the loading: each key a request or a scan reads,
// as the value it reads, or the error that reading it raises.
struct DefinitionRecord {
    std::size_t index = 0;  // its place in catalogue order
    std::size_t file = 0;   // index into the catalogue's definition files
    // The "identifier" when it is a single text; otherwise the error a scan raises on it. A
    // definition without a text identifier is found by no request.
    std::optional<std::string> identifier;
    std::string identifierError;
    // The list name as the loading reads it ("null" for a null value).
    std::string dataPointList;
    ScanRecord scan;
};

}  // namespace vantrel::catalogue
