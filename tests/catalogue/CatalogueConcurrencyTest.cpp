#include "catalogue/CatalogueLoad.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vantrel::test {
namespace {

constexpr int kThreads = 32;
constexpr int kRounds = 200;

const char* const kDefinitions = R"(DeviceList:
  - {identifier: M1, manufacturer: Alpha, model: B2, dataPointList: meter, baudRates: [9600]}
  - {identifier: M2, manufacturer: Beta, model: C3, dataPointList: inverter}
  - {identifier: M1, manufacturer: Late, model: X, dataPointList: meter}
  - {identifier: [odd], manufacturer: Odd, model: O, dataPointList: meter}
  - {manufacturer: NoId, model: N, dataPointList: inverter}
)";

const char* const kList = R"(DataPoints:
  - start: 0
    end: 2
    fields:
      - {type: uint16, gain: 0.1, mapping: {names: [power]}}
      - {type: int16, mapping: {names: [temp], write: exportLimit}}
)";

// Everything a request may read, absent keys and indexes included; returns a checksum so the
// work is not optimised away.
std::size_t readEverything(const DeviceService& service) {
    std::size_t seen = service.getSupportedModels().size();
    for (const char* id : {"M1", "M2", "absent", "", "m1"}) {
        const YAML::Node definition = service.findDefinition(id);
        if (!definition.IsDefined()) {
            continue;
        }
        seen += definition["manufacturer"].Scalar().size();
        seen += definition["absentKey"].IsDefined() ? 1 : 0;
        const YAML::Node bauds = definition["baudRates"];
        if (bauds.IsDefined()) {
            seen += bauds[0].Scalar().size();
            seen += bauds[7].IsDefined() ? 1 : 0;  // past the end
        }
    }
    for (const char* id : {"M1", "M2"}) {
        Json::Value answer;
        service.getDataPointList(id, answer);
        seen += answer["blocks"][0]["fields"].size();
    }
    for (const auto& definition : service.definitions()) {
        seen += definition["absent"].IsDefined() ? 1 : 0;
        seen += definition[5].IsDefined() ? 1 : 0;  // an index into a mapping
    }
    return seen;
}

TEST(CatalogueConcurrency, ManyReadersAtOnceLeaveTheCatalogueUnchanged) {
    const TempDir root;
    root.write("d/f.yaml", kDefinitions);
    root.write("points/meter.yaml", kList);
    root.write("points/inverter.yaml", kList);
    const auto load = loadCatalogue({root.path() + "/d"}, {root.path() + "/points/"});
    ASSERT_TRUE(load.service) << load.error;
    const DeviceService& service = *load.service;
    const std::string definitionsBefore = YAML::Dump(service.definitions());
    Json::Value meterBefore;
    service.getDataPointList("M1", meterBefore);
    const std::size_t expected = readEverything(service);

    // The query of unreadable definitions writes to standard error from every thread.
    testing::internal::CaptureStderr();
    std::atomic<int> mismatches{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int round = 0; round < kRounds; ++round) {
                if (readEverything(service) != expected) {
                    ++mismatches;
                }
            }
        });
    }
    go = true;
    for (auto& reader : readers) {
        reader.join();
    }
    const auto errLines = splitLines(testing::internal::GetCapturedStderr());

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(YAML::Dump(service.definitions()), definitionsBefore);
    Json::Value meterAfter;
    service.getDataPointList("M1", meterAfter);
    EXPECT_EQ(meterAfter, meterBefore);
    // Every line is whole: the two unreadable definitions, once per query.
    for (const auto& line : errLines) {
        EXPECT_EQ(line.rfind("Supported models: definition ", 0), 0u) << line;
    }
}

}  // namespace
}  // namespace vantrel::test
