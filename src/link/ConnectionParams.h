#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

// One device's serial settings and slave address, as a connection parameter string names them.
// Discovery candidates also carry the three probe settings.
struct ConnectionParams {
    std::string scheme = "modbusrtu";
    std::string identifier;
    std::string port;
    std::string baud;  // stays text; converted only when a link is opened
    std::string matchingValue;
    char parity = '\0';
    char stop = '\0';
    int32_t slaveid = 0;
    int32_t data = 0;
    int32_t matchingLength = 0;
    uint64_t matchingReg = 0;
    bool matchingInput = false;           // the probe reads input registers (function 0x04)
    bool matchingPacked = false;          // the probe's text takes both bytes of each register
    std::vector<uint16_t> matchingWords;  // a run of register values the read must hold
};

// Text to record. A string that lacks one of its eight parts gives the record as constructed.
// Throws std::invalid_argument or std::out_of_range (naming the member) when "data" or
// "slaveid" does not convert to a 32-bit integer.
ConnectionParams parseConnectionParams(const std::string& text);

// Record to text: modbusrtu://identifier=..;port=..;baud=..;parity=.;data=..;stop=.;slaveid=..
std::string formatConnectionParams(const ConnectionParams& params);

}  // namespace vantrel
