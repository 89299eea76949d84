/*
 * Loads one catalogue from temporary files and has many threads read it at once through its
 * queries. One thread first takes a checksum of everything it reads, and each pass of the readers
 * must give the same sum. The readers share only the catalogue and two atomics. Standard error is
 * captured before they start and released after they are joined, so that the lines they wrote can
 * be checked too.
 */
#include "catalogue/CatalogueLoad.h"
#include "catalogue/DataPointListQuery.h"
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

void listQuery(const catalogue::Catalogue& models, const std::string& identifier,
               Json::Value& answer) {
    catalogue::getDataPointList(identifier, answer, models.listLookup());
}

// Everything a request may read, absent keys and indexes included; returns a checksum so the
// work is not optimised away.
std::size_t readEverything(const catalogue::Catalogue& service) {
    std::size_t seen = service.getSupportedModels().size();
    // "m1" differs from a known identifier only in case, so the loop also covers a near miss
    // besides absent and empty ones.
    for (const char* id : {"M1", "M2", "absent", "", "m1"}) {
        const catalogue::DefinitionRecord* definition = service.findDefinition(id);
        if (definition == nullptr) {
            continue;
        }
        seen += definition->scan.manufacturer.value_or("").size();
        seen += definition->scan.passes.size() + service.definitionsWith(id).size();
    }
    for (const char* id : {"M1", "M2"}) {
        Json::Value answer;
        listQuery(service, id, answer);
        // On a non-const Json::Value, indexing creates a missing member, so an answer without
        // blocks adds 0. The answer is local to the pass, so nothing shared is written.
        seen += answer["blocks"][0]["fields"].size();
    }
    for (const auto& definition : service.definitions()) {
        seen += definition.identifier ? definition.identifier->size() : 0;
    }
    return seen;
}

TEST(CatalogueConcurrency, ManyReadersAtOnceLeaveTheCatalogueUnchanged) {
    const TempDir root;
    root.write("d/f.yaml", kDefinitions);
    root.write("points/meter.yaml", kList);
    root.write("points/inverter.yaml", kList);
    const auto load = loadCatalogue({root.path() + "/d"}, {root.path() + "/points/"});
    ASSERT_TRUE(load.catalogue) << load.error;
    const catalogue::Catalogue& service = *load.catalogue;
    Json::Value meterBefore;
    listQuery(service, "M1", meterBefore);
    const std::size_t expected = readEverything(service);

    // The query of unreadable definitions writes to standard error from every thread.
    testing::internal::CaptureStderr();
    std::atomic<int> mismatches{0};
    // Holds the readers back until all the threads exist; otherwise the first could be finished
    // before the last is created.
    std::atomic<bool> go{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int round = 0; round < kRounds; ++round) {
                // 32 threads of 200 rounds make 6400 comparisons; mismatches are counted and
                // reported once after the join.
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
    Json::Value meterAfter;
    listQuery(service, "M1", meterAfter);
    EXPECT_EQ(meterAfter, meterBefore);
    // Every line is whole: the two unreadable definitions, once per query.
    for (const auto& line : errLines) {
        // Searching backwards from position 0 can only match at the start, so a line broken up by
        // another thread's output gives npos.
        EXPECT_EQ(line.rfind("Supported models: definition ", 0), 0u) << line;
    }
}

}  // namespace
}  // namespace vantrel::test
