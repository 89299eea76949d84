#pragma once

// This header is also compiled as C++14: the client library's headers declare its functions
// with "throw (JsonRpcException)", which C++17 no longer accepts, so only RpcClient.cpp
// includes them.

#include <json/value.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

// Spelled out: this code is also built as C++14 (see CMakeLists.txt).
namespace vantrel {
namespace ctl {

// Why a call gave no result.
class RpcFailure : public std::runtime_error {
  public:
    enum class Kind {
        kUnreachable,  // no HTTP answer: refused, timed out, no such host
        kErrorAnswer,  // the service answered with a JSON-RPC error object
        kBadAnswer     // an HTTP answer that is not a JSON-RPC answer (e.g. 403)
    };
    RpcFailure(Kind kind, int code, const std::string& message, Json::Value data)
        : std::runtime_error(message), kind_(kind), code_(code), data_(std::move(data)) {}

    Kind kind() const { return kind_; }
    int code() const { return code_; }
    const Json::Value& data() const { return data_; }

  private:
    Kind kind_;
    int code_;
    Json::Value data_;
};

// JSON-RPC 2.0 calls with named parameters to one service URL, over libjson-rpc-cpp's HTTP
// client.
class RpcClient {
  public:
    RpcClient(const std::string& url, long timeoutMs);
    ~RpcClient();
    RpcClient(const RpcClient&) = delete;
    RpcClient& operator=(const RpcClient&) = delete;
    RpcClient(RpcClient&&) = delete;
    RpcClient& operator=(RpcClient&&) = delete;

    // The call's "result"; throws RpcFailure.
    Json::Value call(const std::string& method, const Json::Value& params);

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace ctl
}  // namespace vantrel
