#pragma once

#include <jsonrpccpp/server/iclientconnectionhandler.h>

#include <string>

namespace vantrel {

// Stands between the connector and the library's protocol handler. The handler's JSON reader
// raises instead of failing on some bodies (nesting deeper than its stack limit), and such an
// error would leave the connector with no JSON-RPC answer at all; the guard answers it as the
// parse error it is, and any other error as an internal error, so every request body gets a
// JSON-RPC answer.
class ProtocolGuard : public jsonrpc::IClientConnectionHandler {
  public:
    explicit ProtocolGuard(jsonrpc::IClientConnectionHandler* handler) : handler_(handler) {}

    void HandleRequest(const std::string& request, std::string& retValue) override;

  private:
    jsonrpc::IClientConnectionHandler* handler_;
};

}  // namespace vantrel
