#pragma once

#include "link/RtuLink.h"

#include <memory>

namespace vantrel {

// Opens the link of a client's request. The baud rate came from the client's connection
// string, so a text that does not convert is answered as the client's bad parameter
// (InvalidParams naming "baud") rather than as a fault of the service.
std::unique_ptr<RtuLink> openRequestLink(const ConnectionParams& params,
                                         const LinkOptions& options);

}  // namespace vantrel
