/*
 * Builds a JSON-RPC call as text, posts it over one kept socket and parses the body that comes
 * back, replacing the socket when an exchange is cut short or announced as the last.
 */
#include "RpcConnection.h"

#include "support/HttpClient.h"

#include <json/writer.h>

namespace vantrel::bench {

std::string rpcBody(const std::string& method, const Json::Value& params) {
    Json::Value call(Json::objectValue);
    call["jsonrpc"] = "2.0";
    call["id"] = 1;
    call["method"] = method;
    call["params"] = params;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, call);
}

RpcConnection::RpcConnection(const NetworkNamespace* network) : network_(network) {
    connect();
}

void RpcConnection::connect() {
    if (network_ == nullptr) {
        socket_ = std::make_unique<test::RawSocket>();
    } else {
        // A socket belongs to the network namespace it was created in, so only its creation has to
        // run inside; later sends and reads work from outside.
        network_->enter([this] { socket_ = std::make_unique<test::RawSocket>(); });
    }
}

// A request that went out is never sent again: a second startDiscovery would start a second
// scan.
std::string RpcConnection::post(const std::string& body) {
    const std::string request = test::keepAlivePost(body);
    if (!socket_->connected()) {
        connect();
    }
    // A short send is neither completed nor repeated: the caller gets an empty body, and the new
    // socket serves the next request.
    if (socket_->send(request) != request.size()) {
        connect();
        return {};
    }
    const test::HttpResponse answer = socket_->readResponse();
    const auto closing = answer.headers.find("connection");
    if (answer.status == 0 || (closing != answer.headers.end() && closing->second == "close")) {
        connect();
    }
    return answer.body;
}

Json::Value RpcConnection::call(const std::string& method, const Json::Value& params) {
    return test::parseJson(post(rpcBody(method, params)));
}

}  // namespace vantrel::bench
