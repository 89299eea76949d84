#pragma once

#include "catalogue/differential/CaseGenerator.h"

#include <json/value.h>

#include <memory>
#include <string>

namespace vantrel {
class DeviceService;
}

namespace vantrel::test::differential {

// The catalogue and the requests the corpus records, reached through the service's public
// operations only. The one file that names the service's types: a new catalogue behind the
// same operations changes this file, never the corpus.
class CatalogueUnderTest {
  public:
    // Loads the definitions of `devicesFolder` with their lists from `dataPointPlace` (a
    // prefix to which "<name>.yaml" is appended).
    CatalogueUnderTest(const std::string& devicesFolder, const std::string& dataPointPlace);
    ~CatalogueUnderTest();
    CatalogueUnderTest(const CatalogueUnderTest&) = delete;
    CatalogueUnderTest& operator=(const CatalogueUnderTest&) = delete;

    void getDataPointList(const std::string& identifier, Json::Value& result) const;
    // The device is unit 1 of the Modbus TCP endpoint 127.0.0.1:`port`.
    void getCurrentData(Json::Value& result, const std::string& identifier, int port, int block,
                        bool details) const;
    void setExportLimit(Json::Value& result, const std::string& identifier, int port,
                        const LimitCall& call) const;

  private:
    std::unique_ptr<DeviceService> service_;
};

}  // namespace vantrel::test::differential
