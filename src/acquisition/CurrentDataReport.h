#pragma once

#include "link/ConnectionParams.h"

#include <json/value.h>

#include <string>

// How getCurrentData's outcome shows in the request's result. Without details the result is
// the decoded blocks, as it always was (null when none was read). A request that asks for
// details gets {"values": <those blocks>, "errors": [...]}, one error per block that was not
// read, so that a controller sees which block failed and why instead of a shorter array.
namespace vantrel::acquisition {

class CurrentDataReport {
  public:
    // With details, the result becomes {"values": null, "errors": []} at once.
    CurrentDataReport(Json::Value& result, const ConnectionParams& device, bool details);

    // Where the decoded blocks are appended.
    Json::Value& values() { return *values_; }

    // The block (-1: the whole request, whose link did not open) was not read, for `what`; the
    // reason names the device. Nothing without details.
    void failed(long long block, const std::string& what);

  private:
    Json::Value* values_;
    Json::Value* errors_ = nullptr;
    const ConnectionParams& device_;
};

}  // namespace vantrel::acquisition
