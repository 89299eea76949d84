#include "acquisition/CurrentDataReport.h"

#include "link/RequestLink.h"

namespace vantrel::acquisition {

// Members of an object stay where they are while others are added, so the two references
// hold for the whole request.
CurrentDataReport::CurrentDataReport(Json::Value& result, const ConnectionParams& device,
                                     bool details)
    : values_(&result), device_(device) {
    if (details) {
        result = Json::Value(Json::objectValue);
        values_ = &(result["values"] = Json::Value());
        errors_ = &(result["errors"] = Json::Value(Json::arrayValue));
    }
}

void CurrentDataReport::failed(long long block, const std::string& what) {
    if (errors_ == nullptr) {
        return;
    }
    Json::Value error(Json::objectValue);
    error["block"] = static_cast<Json::Int64>(block);
    error["port"] = lineName(device_);
    error["slave"] = device_.slaveid;
    error["reason"] = deviceReason(device_, what);
    errors_->append(error);
}

}  // namespace vantrel::acquisition
