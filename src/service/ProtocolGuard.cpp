#include "service/ProtocolGuard.h"

#include <json/value.h>
#include <json/writer.h>
#include <jsonrpccpp/common/errors.h>

#include <exception>

namespace vantrel {
namespace {

// The answer the library gives to an error that has no request id, written as it writes it.
std::string errorAnswer(int code) {
    Json::Value answer;
    answer["jsonrpc"] = "2.0";
    answer["id"] = Json::nullValue;
    answer["error"]["code"] = code;
    answer["error"]["message"] = jsonrpc::Errors::GetErrorMessage(code);
    Json::FastWriter writer;
    return writer.write(answer);
}

}  // namespace

void ProtocolGuard::HandleRequest(const std::string& request, std::string& retValue) {
    try {
        handler_->HandleRequest(request, retValue);
    } catch (const Json::Exception&) {
        retValue = errorAnswer(jsonrpc::Errors::ERROR_RPC_JSON_PARSE_ERROR);
    } catch (...) {
        retValue = errorAnswer(jsonrpc::Errors::ERROR_RPC_INTERNAL_ERROR);
    }
}

}  // namespace vantrel
