#pragma once

#include <json/value.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace vantrel {

// Runs one request's work and turns every error it raises into a jsonrpc::JsonRpcException,
// the only kind the protocol handler answers: a request value that cannot be used gives the
// invalid params error, anything else the internal error with what the result held so far as
// "data". Nothing else leaves, so no request can end the process.
void runGuarded(const std::string& procedure, Json::Value& result,
                const std::function<void()>& work);

// Reads an undeclared integer member with jsoncpp's conversion (absent reads 0); a value
// that does not convert raises InvalidParams naming the member.
int readIntParam(const Json::Value& params, const char* member);

// An optional integer member: absent gives nothing; anything but a whole number that fits 32
// bits (null too) raises InvalidParams naming the member.
std::optional<int> readOptionalIntParam(const Json::Value& params, const char* member);

// Reads an undeclared true-or-false member; absent reads false, any other value raises
// InvalidParams naming the member.
bool readBoolParam(const Json::Value& params, const char* member);

// The JSON-RPC error object ("code", "message", "data") that runGuarded makes of `error` for
// `procedure` when the result held `partial`: the error a request would have been answered.
Json::Value errorObject(const std::string& procedure, const Json::Value& partial,
                        const std::exception_ptr& error);

}  // namespace vantrel
