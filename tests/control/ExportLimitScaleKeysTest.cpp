// The keys of an export limit's scale factor field are read only once its register has been
// read: a register that does not read fails the limit with its reason, and only a register
// that reads meets a key of the factor field that does not convert.

#include "support/HttpClient.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <string>

namespace vantrel::test {
namespace {

constexpr const char* kIdentifier = "INV-1";

const char* const kList = R"(DataPoints:
  - start: 40
    end: 42
    fields:
      - {type: uint16, address: 40, unit: percent, gain: 1, scaleFactor: SF, mapping: {write: exportLimit}}
      - {type: sunssf, byteOrder: middle, mapping: {names: [SF]}}
)";

class ExportLimitScaleKeys : public ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        writeDefinitions("inverters.yaml",
                         deviceListYaml({{kIdentifier, "Vantrel", "VX", "inverter"}}));
        writeDataPointList("inverter", kList);
        start();
    }

    static Json::Value setLimit(const SimulatedBus& bus) {
        Json::Value params;
        params["connectionParams"] = simulatedConnection(bus.port(), kIdentifier, 1);
        params["value"] = 60;
        params["nominalPower"] = 0;
        return rpcCall("setExportLimit", params);
    }
};

TEST_F(ExportLimitScaleKeys, AFactorRegisterThatDoesNotReadFailsTheLimitWithItsReason) {
    SimulatedBus bus(R"(devices:
  - slave: 1
    exception: {registers: [41], code: 2}
)");
    const Json::Value answer = setLimit(bus);
    ASSERT_TRUE(answer.isMember("result")) << answer.toStyledString();
    EXPECT_EQ(answer["result"]["state"], "failed") << answer.toStyledString();
    EXPECT_EQ(answer["result"]["reason"].asString().rfind("scale factor \"SF\" not read: ", 0), 0u)
        << answer.toStyledString();
}

TEST_F(ExportLimitScaleKeys, AFactorRegisterThatReadsMeetsTheKeyThatDoesNotConvert) {
    SimulatedBus bus(R"(devices:
  - slave: 1
    registers:
      41: [0xFFFF]
)");
    const Json::Value answer = setLimit(bus);
    ASSERT_TRUE(answer.isMember("error")) << answer.toStyledString();
    EXPECT_NE(answer["error"]["message"].asString().find(
                  "datapoint list \"inverter\" block 0 field 0 key \"byteOrder\" is \"middle\", "
                  "neither big nor little"),
              std::string::npos)
        << answer.toStyledString();
}

}  // namespace
}  // namespace vantrel::test
