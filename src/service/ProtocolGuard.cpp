#include "service/ProtocolGuard.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <jsonrpccpp/common/errors.h>
#include <jsonrpccpp/common/exception.h>

#include <exception>
#include <utility>

namespace vantrel {
namespace {

// The request fields as the protocol handler requires them of a JSON-RPC 2.0 call.
bool validFields(const Json::Value& call) {
    const Json::Value& method = call["method"];
    const Json::Value& version = call["jsonrpc"];
    if (!method.isString() || !version.isString() || version.asString() != "2.0") {
        return false;
    }
    if (call.isMember("id")) {
        const Json::Value& id = call["id"];
        if (!id.isIntegral() && !id.isString() && !id.isNull()) {
            return false;
        }
    }
    if (call.isMember("params")) {
        const Json::Value& params = call["params"];
        return params.isObject() || params.isArray() || params.isNull();
    }
    return true;
}

}  // namespace

std::string protocolErrorAnswer(int code) {
    Json::Value answer;
    answer["jsonrpc"] = "2.0";
    answer["id"] = Json::nullValue;
    answer["error"]["code"] = code;
    answer["error"]["message"] = jsonrpc::Errors::GetErrorMessage(code);
    Json::FastWriter writer;
    return writer.write(answer);
}

void ProtocolGuard::HandleRequest(const std::string& request, std::string& retValue) {
    try {
        handler_->HandleRequest(request, retValue);
    } catch (const Json::Exception&) {
        retValue = protocolErrorAnswer(jsonrpc::Errors::ERROR_RPC_JSON_PARSE_ERROR);
    } catch (...) {
        retValue = protocolErrorAnswer(jsonrpc::Errors::ERROR_RPC_INTERNAL_ERROR);
    }
}

void ProtocolGuard::declare(const jsonrpc::Procedure& procedure, Route route, Method method) {
    procedures_.insert_or_assign(procedure.GetProcedureName(),
                                 Declared{procedure, route, std::move(method)});
    if (route == Route::Worker) {
        workerNames_.push_back(procedure.GetProcedureName());
    }
}

// A call names its procedure in a JSON string, which holds the name's bytes as they are unless
// it has an escape. A body with no backslash in which no worker procedure's name occurs cannot
// call one, whatever else it holds: it needs no parse here (the protocol handler parses it once,
// as it does every body).
bool ProtocolGuard::mayCallAWorker(const std::string& body) const {
    if (body.find('\\') != std::string::npos) {
        return true;
    }
    for (const std::string& name : workerNames_) {
        if (body.find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The protocol handler reads bodies with this reader and these settings; a body it cannot read
// (or on which the reader raises) gets the parse error and runs nothing.
bool ProtocolGuard::answerableAtOnce(const std::string& body, Json::Value& call) const {
    if (!mayCallAWorker(body)) {
        return true;
    }
    Json::Value value;
    try {
        Json::Reader reader;
        if (!reader.parse(body.data(), body.data() + body.size(), value, false)) {
            return true;
        }
    } catch (const Json::Exception&) {
        return true;
    }
    if (!value.isArray()) {
        const Declared* declared = workerProcedure(value);
        if (declared != nullptr && declared->method &&
            declared->procedure.GetProcedureType() == jsonrpc::RPC_METHOD) {
            call = std::move(value);
        }
        return declared == nullptr;
    }
    for (const Json::Value& each : value) {
        if (workerProcedure(each) != nullptr) {
            return false;
        }
    }
    return true;
}

// What the protocol handler gives for a valid method call: the result, or the error the
// handler raised, with the call's id. Errors outside JSON-RPC get the answers HandleRequest
// gives them.
void ProtocolGuard::answerCall(const Json::Value& call, std::string& answer) const {
    try {
        Json::Value response;
        runCall(call, response);
        answer = Json::FastWriter().write(response);
    } catch (const Json::Exception&) {
        answer = protocolErrorAnswer(jsonrpc::Errors::ERROR_RPC_JSON_PARSE_ERROR);
    } catch (...) {
        answer = protocolErrorAnswer(jsonrpc::Errors::ERROR_RPC_INTERNAL_ERROR);
    }
}

void ProtocolGuard::runCall(const Json::Value& call, Json::Value& response) const {
    const Declared& declared = procedures_.at(call["method"].asString());
    response["jsonrpc"] = "2.0";
    response["id"] = call["id"];
    try {
        Json::Value result;
        declared.method(call["params"], result);
        response["result"] = std::move(result);
    } catch (const jsonrpc::JsonRpcException& e) {
        Json::Value& error = response["error"];
        error["code"] = e.GetCode();
        error["message"] = e.GetMessage();
        error["data"] = e.GetData();
    }
}

// The procedure routed to the workers that `call` reaches, if any.
const ProtocolGuard::Declared* ProtocolGuard::workerProcedure(const Json::Value& call) const {
    if (!call.isObject() || !validFields(call)) {
        return nullptr;
    }
    const auto declared = procedures_.find(call["method"].asString());
    if (declared == procedures_.end() || declared->second.route != Route::Worker ||
        !reachesHandler(call, declared->second)) {
        return nullptr;
    }
    return &declared->second;
}

// A call with an id is a method call, one without a notification; each must name a procedure
// of its kind and carry the declared parameters.
bool ProtocolGuard::reachesHandler(const Json::Value& call, const Declared& declared) const {
    const jsonrpc::procedure_t kind =
        call.isMember("id") ? jsonrpc::RPC_METHOD : jsonrpc::RPC_NOTIFICATION;
    return declared.procedure.GetProcedureType() == kind &&
           declared.procedure.ValdiateParameters(call["params"]);
}

}  // namespace vantrel
