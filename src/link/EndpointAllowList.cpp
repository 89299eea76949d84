/*
 * Collects parsed TCP endpoints in a set, so repeated entries count once; parse problems go
 * unreported.
 */
#include "link/EndpointAllowList.h"

namespace vantrel {

void EndpointAllowList::addInterface(const std::string& entry) {
    if (!isTcpInterface(entry)) {
        return;
    }
    std::string problem;
    if (const auto endpoint = parseTcpInterface(entry, problem)) {
        endpoints_.insert(*endpoint);
    }
}

}  // namespace vantrel
