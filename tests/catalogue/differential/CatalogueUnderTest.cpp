/*
 * Wraps one DeviceService so that a case can be run against it with just an identifier and a port.
 * The constructor passes on the places of the definitions and the datapoint lists; the two calls
 * that address a device turn identifier and port into connection parameters first. Results go
 * straight into the caller's Json::Value.
 */
#include "catalogue/differential/CatalogueUnderTest.h"

#include "link/ConnectionParams.h"
#include "service/DeviceService.h"

namespace vantrel::test::differential {
namespace {

// Host and slave id are fixed, so only the port decides which device on this machine is reached.
ConnectionParams endpointDevice(const std::string& identifier, int port) {
    ConnectionParams params;
    params.scheme = kTcpScheme;
    params.identifier = identifier;
    params.host = "127.0.0.1";
    params.tcpPort = port;
    params.slaveid = 1;
    return params;
}

}  // namespace

CatalogueUnderTest::CatalogueUnderTest(const std::string& devicesFolder,
                                       const std::string& dataPointPlace)
    : service_(std::make_unique<DeviceService>(std::vector<std::string>{devicesFolder},
                                               std::vector<std::string>{dataPointPlace})) {}

// Defaulted here, where DeviceService is a complete type, as the unique_ptr needs that to delete
// it.
CatalogueUnderTest::~CatalogueUnderTest() = default;

void CatalogueUnderTest::getDataPointList(const std::string& identifier,
                                          Json::Value& result) const {
    service_->getDataPointList(identifier, result);
}

void CatalogueUnderTest::getCurrentData(Json::Value& result, const std::string& identifier,
                                        int port, int block, bool details) const {
    service_->getCurrentData(result, endpointDevice(identifier, port), block, details);
}

void CatalogueUnderTest::setExportLimit(Json::Value& result, const std::string& identifier,
                                        int port, const LimitCall& call) const {
    ExportLimitRequest request;
    request.value = call.value;
    request.nominalPower = call.nominalPower;
    // An unset time is handed on as unset, which is not the same as 0.
    request.revertSeconds = call.revertSeconds;
    request.details = call.details;
    service_->setExportLimit(result, endpointDevice(identifier, port), request);
}

}  // namespace vantrel::test::differential
