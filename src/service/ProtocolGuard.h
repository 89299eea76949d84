#pragma once

#include "service/RequestTriage.h"

#include <json/value.h>
#include <jsonrpccpp/common/procedure.h>
#include <jsonrpccpp/server/iclientconnectionhandler.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vantrel {

// The answer the protocol handler gives to an error that has no request id, as it writes it.
std::string protocolErrorAnswer(int code);

// Where a procedure's handler runs: on the network thread that received the request, for
// handlers that never touch a serial line and return at once, or on one of the workers.
enum class Route { AtOnce, Worker };

// Stands between the connector and the library's protocol handler. The handler's JSON reader
// raises instead of failing on some bodies (nesting deeper than its stack limit), and such an
// error would leave the connector with no JSON-RPC answer at all; the guard answers it as the
// parse error it is, and any other error as an internal error, so every request body gets a
// JSON-RPC answer.
//
// It also tells the connector which bodies need a worker: from at most one parse of the body
// (none when no worker procedure's name occurs in it), with the
// checks the protocol handler makes before it runs a handler (a JSON-RPC 2.0 request object,
// a registered procedure of the right kind, the declared parameters with their types), a body
// needs a worker when one of its calls passes them and names a procedure routed to the workers.
// Everything else (parse errors, invalid requests, unknown methods, bad parameters, and calls
// of procedures answered at once) is answered on the network thread.
//
// A body that is one method call for a worker, of a method declared with its handler, is not
// parsed again: the worker runs the handler on the call as the triage read it and answers as
// the protocol handler does (its result, or the error of the JsonRpcException it raised).
class ProtocolGuard : public jsonrpc::IClientConnectionHandler, public RequestTriage {
  public:
    // A method's handler, as the protocol handler calls it.
    using Method = std::function<void(const Json::Value& params, Json::Value& result)>;

    explicit ProtocolGuard(jsonrpc::IClientConnectionHandler* handler) : handler_(handler) {}

    void HandleRequest(const std::string& request, std::string& retValue) override;

    // Records a procedure the protocol handler serves, as it was registered there, with the
    // handler registered for it when it is a method. A procedure not declared here is never
    // looked at by the handler: calls of it are refused.
    void declare(const jsonrpc::Procedure& procedure, Route route, Method method = nullptr);

    bool answerableAtOnce(const std::string& body, Json::Value& call) const override;
    void answerCall(const Json::Value& call, std::string& answer) const override;

  private:
    struct Declared {
        jsonrpc::Procedure procedure;
        Route route;
        Method method;
    };

    bool mayCallAWorker(const std::string& body) const;
    const Declared* workerProcedure(const Json::Value& call) const;
    bool reachesHandler(const Json::Value& call, const Declared& declared) const;
    void runCall(const Json::Value& call, Json::Value& response) const;

    jsonrpc::IClientConnectionHandler* handler_;
    std::map<std::string, Declared> procedures_;
    std::vector<std::string> workerNames_;
};

}  // namespace vantrel
