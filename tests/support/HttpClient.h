#pragma once

#include <json/value.h>

#include <chrono>
#include <map>
#include <string>

namespace vantrel::test {

using namespace std::chrono_literals;

struct HttpResponse {
    int status = 0;                              // 0: no answer (connection closed or timed out)
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct HttpRequest {
    std::string method = "POST";
    std::string path = "/";
    std::string body;
    std::map<std::string, std::string> headers;  // Host and Content-Length are added if absent
    std::string host = "127.0.0.1";              // "::1" for IPv6
    int port = 8383;
    std::chrono::milliseconds timeout = 60s;
};

// Status and headers (names in lower case) of an answer's head, given without its blank line.
HttpResponse parseAnswerHead(const std::string& head);

// One request on a fresh connection, over plain sockets, read to the end of the answer.
HttpResponse httpRequest(const HttpRequest& request);
// The bytes that httpRequest sends: request line, the given headers plus Host,
// Content-Length (POST or a body), Content-Type: application/json (POST) and
// Connection: close unless given, a blank line, the body.
std::string formatRequest(const HttpRequest& request);
// The bytes of a POST of `body` that keeps its connection open, as a controller polling all day
// sends it.
std::string keepAlivePost(const std::string& body);
// Sends `bytes` exactly as given on a fresh connection and reads the answer (for malformed or
// unusual requests).
HttpResponse httpRaw(const std::string& bytes, const std::string& host = "127.0.0.1",
                     int port = 8383, std::chrono::milliseconds timeout = 60s);
// True when a TCP connection to host:port can be made now.
bool portOpen(const std::string& host = "127.0.0.1", int port = 8383,
              std::chrono::milliseconds timeout = 5s);

// POSTs a JSON-RPC 2.0 call with named params and returns the whole answer object (null when
// the body is empty or not JSON). A null `params` leaves "params" out.
Json::Value rpcCall(const std::string& method, const Json::Value& params, int id = 1,
                    std::chrono::milliseconds timeout = 60s);
// POSTs a notification (no id); returns the HTTP answer.
HttpResponse rpcNotify(const std::string& method, const Json::Value& params);

// JSON text to value; null when it does not parse.
Json::Value parseJson(const std::string& text);

}  // namespace vantrel::test
