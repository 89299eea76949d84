#include "catalogue/DeviceService.h"

namespace vantrel {

void DeviceService::setExportLimit(Json::Value&, const ConnectionParams&, int, int) const {}

}  // namespace vantrel
