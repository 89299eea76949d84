#include "catalogue/DeviceService.h"

namespace vantrel {

void DeviceService::getCurrentData(Json::Value&, const ConnectionParams&, int) const {}

}  // namespace vantrel
