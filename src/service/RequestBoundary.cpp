/*
 * Gives request code one way to fail: whatever a request's work raises leaves as the JSON-RPC
 * library's own exception, with a code, a message led by the procedure's name and, for internal
 * errors, the partial result. The parameter readers raise InvalidParams with the member's name and
 * the offending value in the text. errorObject sends a stored error back through runGuarded, so
 * both ways of reporting share one mapping.
 */
#include "service/RequestBoundary.h"

#include "common/RequestErrors.h"

#include <json/writer.h>
#include <jsonrpccpp/common/errors.h>
#include <jsonrpccpp/common/exception.h>
#include <yaml-cpp/exceptions.h>

#include <stdexcept>

namespace vantrel {
namespace {

[[noreturn]] void invalidParams(const std::string& procedure, const std::string& message) {
    throw jsonrpc::JsonRpcException(jsonrpc::Errors::ERROR_RPC_INVALID_PARAMS,
                                    procedure + ": " + message);
}

[[noreturn]] void internalError(const std::string& procedure, const std::string& message,
                                const Json::Value& partial) {
    throw jsonrpc::JsonRpcException(jsonrpc::Errors::ERROR_RPC_INTERNAL_ERROR,
                                    procedure + ": " + message, partial);
}

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

}  // namespace

void runGuarded(const std::string& procedure, Json::Value& result,
                const std::function<void()>& work) {
    // The order of the clauses matters. JsonRpcException is itself a std::exception, so without
    // the first clause the general one would wrap it again and lose its code and data.
    try {
        work();
    } catch (const jsonrpc::JsonRpcException&) {
        throw;
    } catch (const CatalogueError& e) {
        // A catalogue error that carries its own partial answer takes precedence; with a null one,
        // the answer falls back to what `result` held when the work stopped.
        internalError(procedure, e.what(), e.partial().isNull() ? result : e.partial());
    } catch (const std::invalid_argument& e) {
        invalidParams(procedure, e.what());
    } catch (const std::out_of_range& e) {
        invalidParams(procedure, e.what());
    } catch (const YAML::Exception& e) {
        internalError(procedure, std::string("catalogue data: ") + e.what(), result);
    } catch (const std::exception& e) {
        internalError(procedure, e.what(), result);
    } catch (...) {
        internalError(procedure, "unexpected error", result);
    }
}

int readIntParam(const Json::Value& params, const char* member) {
    const Json::Value& value = params[member];
    try {
        // Null and absent both read 0, true reads 1 and 2.7 is cut to 2; text such as "abc" or a
        // number such as 3000000000 raises.
        return value.asInt();
    } catch (const std::exception&) {
        throw InvalidParams(std::string("\"") + member +
                            "\" is not a 32-bit integer: " + compact(value));
    }
}

std::optional<int> readOptionalIntParam(const Json::Value& params, const char* member) {
    if (!params.isMember(member)) {
        return std::nullopt;
    }
    const Json::Value& value = params[member];
    // isInt goes by the value and not its spelling: 5.0 passes, while 5.5, "5" and 3000000000 do
    // not.
    if (!value.isInt()) {
        throw InvalidParams(std::string("\"") + member +
                            "\" is not a whole 32-bit number: " + compact(value));
    }
    return value.asInt();
}

bool readBoolParam(const Json::Value& params, const char* member) {
    if (!params.isMember(member)) {
        return false;
    }
    const Json::Value& value = params[member];
    if (!value.isBool()) {
        throw InvalidParams(std::string("\"") + member +
                            "\" is not true or false: " + compact(value));
    }
    return value.asBool();
}

Json::Value errorObject(const std::string& procedure, const Json::Value& partial,
                        const std::exception_ptr& error) {
    // runGuarded wants a result it may change, so it gets a copy.
    Json::Value result = partial;
    try {
        runGuarded(procedure, result, [&] { std::rethrow_exception(error); });
    } catch (const jsonrpc::JsonRpcException& e) {
        Json::Value object(Json::objectValue);
        object["code"] = e.GetCode();
        object["message"] = e.GetMessage();
        object["data"] = e.GetData();
        return object;
    }
    // Not reached for a stored exception, since rethrow_exception does not return.
    return Json::Value();
}

}  // namespace vantrel
