// Discovery of SunSpec devices by their model chain, against a simulated line that holds one
// inverter in several layouts: which devices are found, what their finds carry, which chains
// are remembered, and what a silent address costs on the line.
#include "DiscoveryCatalogue.h"

#include "catalogue/Catalogue.h"
#include "discovery/DeviceDiscovery.h"
#include "link/ConnectionParams.h"
#include "link/SunSpecChainCache.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// Slaves 1 to 3 hold the same inverter as three firmware versions lay it out (66- and
// 65-register common model; other models before 103, "SunS" at 50000), slave 4 is an
// inverter without model 123, slave 5 has "SunS" only at 0 and answers an exception at 40000,
// slave 6 never answers, and nothing is at 7.
constexpr const char* kLine = R"(baud: 9600
devices:
  - slave: 1
    sunspec:
      models:
        - {model: 1, length: 66, points: {Mn: Vantrel, Md: VS-10K-3, Vr: "1.4.2", SN: VS10K-1}}
        - {model: 103, points: {W: 1500, W_SF: -1}}
        - {model: 123, points: {WMaxLimPct: 1000, WMaxLimPct_SF: -1}}
  - slave: 2
    sunspec:
      models:
        - {model: 1, length: 65, points: {Mn: Vantrel, Md: VS-10K-3, Vr: "1.2.0", SN: VS10K-2}}
        - {model: 103, points: {W: 1500, W_SF: -1}}
        - {model: 123, points: {WMaxLimPct: 1000, WMaxLimPct_SF: -1}}
  - slave: 3
    sunspec:
      base: 50000
      models:
        - {model: 1, points: {Mn: Vantrel, Md: VS-10K-3, Vr: "2.0.1", SN: VS10K-3}}
        - {model: 160, points: {N: 2}}
        - {model: 103, points: {W: 1500, W_SF: -1}}
        - {model: 120, points: {WRtg: 10000}}
        - {model: 123, points: {WMaxLimPct: 1000, WMaxLimPct_SF: -1}}
  - slave: 4
    sunspec:
      models:
        - {model: 1, points: {Mn: Other, SN: NO-123}}
        - {model: 103, points: {W: 1500}}
  - slave: 5
    sunspec:
      base: 0
      models:
        - {model: 1, length: 10}
        - {model: 103}
        - {model: 123}
  - slave: 6
    silent: true
)";

// Each test gets a fresh fixture, so the request log of the line and the remembered chains start
// empty. A test calls load to build a catalogue with one definition, then discover to scan the
// line, and reads back through served what the line received. When a test loads and scans again,
// the log and chains_ carry over.
class SunSpecDiscovery : public ::testing::Test {
  protected:
    SunSpecDiscovery() : bus_(kLine) {}

    // The three matching keys get no value, which leaves the sunspec key to decide what is a find.
    // Addresses 1 to 7 take in the silent slave 6 and the empty address 7.
    void load(const std::string& sunspecKey = "{models: [103, 123]}") {
        test::writeCatalogue(dir_,
                             {test::definitionYaml(bus_.port(), {{"slaveIdRange", "[1, 7]"},
                                                                 {"matchingReg", std::nullopt},
                                                                 {"matchingLength", std::nullopt},
                                                                 {"matchingValue", std::nullopt},
                                                                 {"sunspec", sunspecKey}})});
        ::testing::internal::CaptureStdout();
        models_ = std::make_unique<catalogue::Catalogue>(
            std::vector<std::string>{dir_.path() + "/devices.d"},
            std::vector<std::string>{dir_.path() + "/datapoints.d/"});
        ::testing::internal::GetCapturedStdout();
    }

    // Needs load first, as models_ is null until then. The scan fills chains_ through the pointer,
    // so a test can look at the chains afterwards.
    Json::Value discover() {
        Json::Value result;
        ::testing::internal::CaptureStdout();
        discovery::discoverDevices(*models_, "M1", result, &chains_);
        ::testing::internal::GetCapturedStdout();
        return result;
    }

    // The requests the line received whose log line starts with `prefix`.
    long served(const std::string& prefix) const {
        const auto lines = bus_.served();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

    // Parses the same connection text that a find of this slave carries, so that a chain is looked
    // up under the line it was stored for.
    ConnectionParams device(int slave) const {
        return parseConnectionParams(test::simulatedConnection(bus_.port(), "M1", slave));
    }

    test::SimulatedBus bus_;
    test::TempDir dir_;
    std::unique_ptr<catalogue::Catalogue> models_;
    SunSpecChainCache chains_;
};

// Json::Value compares types as well as values: the ids must be signed integers on both sides, and
// an empty list must be an array, not null.
Json::Value ids(const std::vector<int>& models) {
    Json::Value list(Json::arrayValue);
    for (const int id : models) {
        list.append(id);
    }
    return list;
}

TEST_F(SunSpecDiscovery, FindsEveryLayoutThatCarriesTheModelsWithItsIdentification) {
    load();
    const Json::Value result = discover();
    ASSERT_TRUE(result.isArray()) << result.toStyledString();
    // The finds are slaves 1, 2, 3 and 5, as slave 4 lacks model 123. The loop below stops after
    // three; the next test looks at slave 5.
    ASSERT_EQ(result.size(), 4u) << result.toStyledString();
    struct Expected {
        int slave;
        std::vector<int> models;
        const char* serial;
        const char* version;
    };
    const Expected expected[] = {{1, {1, 103, 123}, "VS10K-1", "1.4.2"},
                                 {2, {1, 103, 123}, "VS10K-2", "1.2.0"},
                                 {3, {1, 160, 103, 120, 123}, "VS10K-3", "2.0.1"}};
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        const Json::Value& find = result[i];
        const Expected& e = expected[i];
        EXPECT_EQ(find["slaveId"].asInt(), e.slave);
        EXPECT_EQ(find["connectionParams"].asString(),
                  test::simulatedConnection(bus_.port(), "M1", e.slave));
        EXPECT_EQ(find["manufacturer"].asString(), "Alpha");
        // The members with the device prefix, the serial number and the version come from model 1
        // of the device itself, hence Vantrel here beside Alpha above.
        EXPECT_EQ(find["deviceManufacturer"].asString(), "Vantrel");
        EXPECT_EQ(find["deviceModel"].asString(), "VS-10K-3");
        EXPECT_EQ(find["serialNumber"].asString(), e.serial);
        EXPECT_EQ(find["version"].asString(), e.version);
        // The whole chain in the device's order, not just the two models asked for: slave 3 also
        // lists 160 and 120.
        EXPECT_EQ(find["models"], ids(e.models));
    }
}

TEST_F(SunSpecDiscovery, ModelOneTooShortForItsPointsGivesNullsNotAFailure) {
    load();
    const Json::Value result = discover();
    ASSERT_EQ(result.size(), 4u) << result.toStyledString();
    const Json::Value& find = result[3];
    EXPECT_EQ(find["slaveId"].asInt(), 5);
    // L = 10 holds only the first 8 registers of Mn.
    for (const char* member : {"deviceManufacturer", "deviceModel", "serialNumber", "version"}) {
        EXPECT_TRUE(find[member].isNull()) << member << ": " << find[member].toStyledString();
    }
    EXPECT_EQ(find["models"], ids({1, 103, 123}));
}

TEST_F(SunSpecDiscovery, DeviceWithoutAListedModelIsNotFound) {
    load("{models: [103]}");
    const Json::Value result = discover();
    // With only 103 asked for, slaves 1 to 5 all match, which puts slave 4 at index 3.
    ASSERT_EQ(result.size(), 5u) << result.toStyledString();
    EXPECT_EQ(result[3]["slaveId"].asInt(), 4);
    EXPECT_EQ(result[3]["deviceManufacturer"].asString(), "Other");
    // A device must carry both models, but not in the order of the key: slave 3 has 160 before
    // 123, and the other slaves have no 160.
    load("{models: [123, 160]}");
    const Json::Value only = discover();
    ASSERT_EQ(only.size(), 1u) << only.toStyledString();
    EXPECT_EQ(only[0]["slaveId"].asInt(), 3);
}

TEST_F(SunSpecDiscovery, ASilentOrEmptyAddressCostsOneRequest) {
    load();
    discover();
    // Silence at the first base ends the probe of an address, since each further base would cost
    // another wait. The space after the number keeps a slave such as 60 from counting.
    EXPECT_EQ(served("silent slave=6 "), 1);
    EXPECT_EQ(served("ignored reason=address slave=7 "), 1);
    // Slave 5 answered at the first base, so the second was tried.
    EXPECT_EQ(served("served slave=5 fc=03 addr=0 count=2"), 1);
}

TEST_F(SunSpecDiscovery, OnlyTheBasesOfTheKeyAreTriedInTheirOrder) {
    load("{models: [103, 123], baseAddresses: [50000]}");
    const Json::Value result = discover();
    ASSERT_EQ(result.size(), 1u) << result.toStyledString();
    EXPECT_EQ(result[0]["slaveId"].asInt(), 3);
    // Slave 1 holds its chain at 40000, so a read there would be served. The prefix leaves out the
    // count, so a read of any length would show.
    EXPECT_EQ(served("served slave=1 fc=03 addr=40000"), 0);
}

TEST_F(SunSpecDiscovery, RemembersTheChainOfEachFind) {
    load();
    discover();
    const auto first = chains_.find(sunSpecChainLine(device(1)), 1);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->base, 40000);
    ASSERT_NE(first->find(123), nullptr);
    // The header of model 123 follows "SunS" (2 registers), model 1 (2 + 66) and model 103 (2 +
    // 50): 40000 + 2 + 68 + 52 = 40122.
    EXPECT_EQ(first->find(123)->address, 40122);
    const auto second = chains_.find(sunSpecChainLine(device(2)), 2);
    ASSERT_TRUE(second.has_value());
    // Model 1 has 65 registers here, so model 123 starts one register earlier than on slave 1.
    EXPECT_EQ(second->find(123)->address, 40121);
    const auto third = chains_.find(sunSpecChainLine(device(3)), 3);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->ids(), (std::vector<uint16_t>{1, 160, 103, 120, 123}));
    // Slave 4 has a chain too, but without model 123 it is no find, so nothing is kept for it.
    EXPECT_FALSE(chains_.find(sunSpecChainLine(device(4)), 4).has_value());
}

}  // namespace
}  // namespace vantrel
