#pragma once

#include "CtlCommandLine.h"
#include "FindCache.h"
#include "RpcClient.h"

namespace vantrel::ctl {

// What every command works with.
struct CtlContext {
    const CtlCommandLine& line;
    RpcClient& client;
    const FindCache& finds;
};

// Each prints its answer and returns the exit status; failures are thrown (RpcFailure,
// CtlError).
int runModels(const CtlContext& context);
int runDiscover(const CtlContext& context);
int runRead(const CtlContext& context);
int runLimit(const CtlContext& context);
int runStatus(const CtlContext& context);

// The connection string that a command's CONNECTION argument names: itself, or the find of
// that number.
std::string resolveConnection(const CtlContext& context);

}  // namespace vantrel::ctl
