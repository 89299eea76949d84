#pragma once

#include "LimitControl.h"
#include "link/RegisterRange.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::sim {

// Ways an answer goes wrong on purpose, for fault drills.
enum class FaultMode { Silent, BadCrc, Garbage, HalfFrame, WrongSlave, Twice, HangUp };

const char* faultName(FaultMode mode);

// When a late answer goes out: once its delay is over; or, after it, just before the answer to
// the next request the line carries (a late answer that crosses the master's next request);
// or then in place of that answer, the next request being lost (a busy device that missed it).
enum class Release { Time, BeforeNext, InsteadOfNext };

// One misbehaviour of a device: for requests that touch one of `registers` (every request
// when the list is empty), and only for the device's `requests` (its nth requests, counted
// from 1; all of them when the list is empty), it answers late, answers an exception, or
// answers wrongly.
struct Rule {
    enum class Kind { Delay, Exception, Fault };
    Kind kind = Kind::Delay;
    std::vector<uint16_t> registers;
    std::vector<long> requests;
    int delayMs = 0;
    Release release = Release::Time;
    uint8_t code = 0;
    FaultMode fault = FaultMode::Silent;

    // `ordinal`: which request of the device this is, counted from 1.
    bool touches(uint16_t address, uint16_t count, long ordinal) const;
};

// One slave on the line with a holding and an input register at every address (unmapped ones read
// as 0). Writes change holding registers only.
struct Device {
    uint8_t slave = 0;
    bool silent = false;
    long requestsSeen = 0;  // requests addressed to it so far
    std::vector<uint16_t> words = std::vector<uint16_t>(kRegisterCount, 0);
    std::vector<uint16_t> inputs = std::vector<uint16_t>(kRegisterCount, 0);
    std::vector<Rule> rules;
    std::optional<LimitControl> control;  // acts as an inverter with export limit controls
};

// How the simulator behaves as a Modbus TCP endpoint (vantrel-rtu-sim --tcp).
struct TcpSettings {
    int maxConnections = 0;  // more at once are accepted and closed at once; 0: no limit
    bool refuse = false;     // the port is bound but not listened on: every connect is refused
};

// A whole line: the rate its devices expect and the devices on it.
struct RegisterMap {
    int baud = 9600;
    std::vector<Device> devices;
    // A gateway's answer for an address without a device: this exception code (10 or 11 as
    // Modbus gateways give them); 0: no answer, as on a serial line.
    uint8_t absentException = 0;
    TcpSettings tcp;
};

// Parses the YAML text of a register map (format in README.md). Throws std::runtime_error
// (or a YAML exception) naming what is wrong.
RegisterMap parseRegisterMap(const std::string& yaml);

// Reads and parses a register map file.
RegisterMap loadRegisterMap(const std::string& path);

}  // namespace vantrel::sim
