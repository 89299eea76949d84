#pragma once

#include "NetworkNamespace.h"
#include "support/RawSocket.h"

#include <json/value.h>

#include <memory>
#include <string>

namespace vantrel::bench {

// One kept-alive HTTP connection to the service on port 8383, as a controller that polls
// keeps it, so that a figure per request holds no TCP handshake. Connects again when the
// service has closed it.
class RpcConnection {
  public:
    // To the service in `network` (not owned), or in the caller's own namespace when null.
    explicit RpcConnection(const NetworkNamespace* network = nullptr);

    // POSTs `body` and returns the answer's body; empty when no answer came.
    std::string post(const std::string& body);
    // A JSON-RPC 2.0 call with named parameters; the whole answer object (null when none).
    Json::Value call(const std::string& method, const Json::Value& params);

  private:
    void connect();

    const NetworkNamespace* network_;
    std::unique_ptr<test::RawSocket> socket_;
};

// The text of a JSON-RPC 2.0 call with named parameters, id 1.
std::string rpcBody(const std::string& method, const Json::Value& params);

}  // namespace vantrel::bench
