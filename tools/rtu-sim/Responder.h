#pragma once

#include "RegisterMap.h"
#include "RtuFrame.h"

#include <optional>
#include <string>

namespace vantrel::sim {

// What the line does with one request: the bytes to send back (none: stay silent), how long
// to wait before sending them, whether to drop the line instead, and the log line.
struct Outcome {
    Bytes answer;
    int delayMs = 0;
    bool hangUp = false;
    std::string log;
    std::optional<FaultMode> fault;   // how `answer` was spoiled, if it was
    Release release = Release::Time;  // of the delay that applies
};

// Serves one decoded request from the map as the addressed device would, applying writes
// (0x06, 0x10) to its registers. Pure apart from the map, so it is tested without a line.
Outcome respond(RegisterMap& map, const Request& request);

// "slave=2 fc=03 addr=100 count=10", the request part of every log line.
std::string describe(const Request& request);

}  // namespace vantrel::sim
