#include "RpcClient.h"

#include <jsonrpccpp/client.h>
#include <jsonrpccpp/client/connectors/httpclient.h>

// Spelled out: this code is also built as C++14 (see CMakeLists.txt).
namespace vantrel {
namespace ctl {

struct RpcClient::Connection {
    Connection(const std::string& url, long timeoutMs) : http(url), client(http) {
        http.SetTimeout(timeoutMs);
    }
    jsonrpc::HttpClient http;
    jsonrpc::Client client;
};

RpcClient::RpcClient(const std::string& url, long timeoutMs)
    : connection_(new Connection(url, timeoutMs)) {}

RpcClient::~RpcClient() = default;

namespace {

// The client library reports transport failures and answers it cannot take with one code;
// only libcurl's own failures mean that no answer came.
RpcFailure::Kind kindOf(const jsonrpc::JsonRpcException& e) {
    if (e.GetCode() == jsonrpc::Errors::ERROR_CLIENT_CONNECTOR) {
        return e.GetMessage().find("libcurl error") != std::string::npos
                   ? RpcFailure::Kind::kUnreachable
                   : RpcFailure::Kind::kBadAnswer;
    }
    if (e.GetCode() == jsonrpc::Errors::ERROR_CLIENT_INVALID_RESPONSE) {
        return RpcFailure::Kind::kBadAnswer;
    }
    return RpcFailure::Kind::kErrorAnswer;
}

}  // namespace

Json::Value RpcClient::call(const std::string& method, const Json::Value& params) {
    try {
        return connection_->client.CallMethod(method, params);
    } catch (const jsonrpc::JsonRpcException& e) {
        throw RpcFailure(kindOf(e), e.GetCode(), e.GetMessage(), e.GetData());
    }
}

}  // namespace ctl
}  // namespace vantrel
