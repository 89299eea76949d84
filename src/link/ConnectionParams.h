#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

inline constexpr const char* kRtuScheme = "modbusrtu";
inline constexpr const char* kTcpScheme = "modbustcp";

// One device's serial settings and slave address, as a connection parameter string names them;
// or, for the scheme "modbustcp", its TCP endpoint and unit identifier (in `slaveid`).
// Discovery candidates also carry the three probe settings.
struct ConnectionParams {
    std::string scheme = kRtuScheme;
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
    int32_t matchingOffset = -1;          // the register where they must start; -1: anywhere
    // modbustcp only: the endpoint's host, in the spelling of TcpEndpoint, and its port.
    std::string host;
    int32_t tcpPort = 0;

    bool isTcp() const { return scheme == kTcpScheme; }
};

// Text to record. A text that begins with "modbustcp://" is a TCP string (below); any other is
// an RTU string. An RTU string that lacks one of its eight parts gives the record as
// constructed. Throws std::invalid_argument or std::out_of_range (naming the member) when
// "data" or "slaveid" does not convert to a 32-bit integer.
//
// A TCP string is "modbustcp://" and ';'-separated pairs, in any order, each key once:
// identifier=ID, host=HOST (an IPv4 address, an IPv6 address with or without brackets, or a
// name), port=PORT (1 to 65535; 502 when left out), slaveid=N (the unit identifier, 0 to 255).
// A last ';' may follow. Anything else throws std::invalid_argument saying what is wrong.
ConnectionParams parseConnectionParams(const std::string& text);

// Record to text: modbusrtu://identifier=..;port=..;baud=..;parity=.;data=..;stop=.;slaveid=..
// or modbustcp://identifier=..;host=..;port=..;slaveid=..
std::string formatConnectionParams(const ConnectionParams& params);

}  // namespace vantrel
