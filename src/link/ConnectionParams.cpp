#include "link/ConnectionParams.h"

#include <stdexcept>

namespace vantrel {

// Placeholder until the parser lands.
ConnectionParams parseConnectionParams(const std::string&) {
    return ConnectionParams{};
}

std::string formatConnectionParams(const ConnectionParams&) {
    return {};
}

}  // namespace vantrel
