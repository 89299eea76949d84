#pragma once

#include "link/RtuLink.h"

#include <memory>
#include <string>

namespace vantrel {

// Opens the link of a client's request. The baud rate came from the client's connection
// string, so a text that does not convert is answered as the client's bad parameter
// (InvalidParams naming "baud") rather than as a fault of the service. `failure`, when given,
// receives the console line of a link that did not open.
std::unique_ptr<RtuLink> openRequestLink(const ConnectionParams& params, const LinkOptions& options,
                                         std::string* failure = nullptr);

// A reason for the client, about the device of its request: "slave 2 on /dev/ttyUSB0: what".
// The port is the one the client named, so that a controller with many devices sees which.
std::string deviceReason(const ConnectionParams& params, const std::string& what);

}  // namespace vantrel
