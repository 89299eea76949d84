#pragma once

#include <json/value.h>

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

// An optional member of a request: absent or null gives nothing (false); a value of another
// kind raises InvalidParams naming the member. An integer must be whole and fit 32 bits.
std::optional<int> readOptionalIntParam(const Json::Value& params, const char* member);
bool readFlagParam(const Json::Value& params, const char* member);

}  // namespace vantrel
