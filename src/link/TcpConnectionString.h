#pragma once

#include "link/ConnectionParams.h"

#include <string_view>

namespace vantrel {

// Whether a connection string is a Modbus TCP one: it begins with "modbustcp://". Every other
// text keeps the RTU grammar, whatever stands before its "://".
bool isTcpConnectionString(std::string_view text);

// The pairs after "modbustcp://" into a record with the scheme "modbustcp" (grammar at
// parseConnectionParams). Throws std::invalid_argument naming the pair that is wrong.
ConnectionParams parseTcpConnectionString(std::string_view text);

// modbustcp://identifier=ID;host=HOST;port=PORT;slaveid=N
std::string formatTcpConnectionString(const ConnectionParams& params);

}  // namespace vantrel
