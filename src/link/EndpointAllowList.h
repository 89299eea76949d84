#pragma once

#include "link/TcpEndpoint.h"

#include <set>
#include <string>

namespace vantrel {

// The Modbus TCP endpoints that requests may reach: those a definition of the catalogue lists in
// its "supportedInterfaces". The service takes connection strings from the network, and must not
// become a way to reach any other host or port. Endpoints compare by their host's one spelling
// and port, so "tcp://[::1]:502" and "modbustcp://...;host=::1;..." name the same one; a name
// and an address it resolves to are different endpoints.
class EndpointAllowList {
  public:
    // Adds the endpoint of a "supportedInterfaces" entry; entries that are no tcp:// entry, or
    // do not parse, add nothing.
    void addInterface(const std::string& entry);
    bool permits(const TcpEndpoint& endpoint) const { return endpoints_.count(endpoint) != 0; }
    bool empty() const { return endpoints_.empty(); }

  private:
    std::set<TcpEndpoint> endpoints_;
};

}  // namespace vantrel
