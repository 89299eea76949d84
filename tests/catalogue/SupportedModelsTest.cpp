/*
 * Loads small definition files and checks what queryModels makes of them: a map from identifier to
 * "manufacturer, model", and error lines for definitions it leaves out. Each test writes its YAML
 * into its own temporary folder, asserts that the catalogue loaded, and only then queries it. A
 * definition that cannot be described does not stop the load; it shows up in the query. The
 * parameterized cases put one such definition between two good ones, so they also show that the
 * query carries on after it.
 */
#include "catalogue/CatalogueLoad.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace vantrel::test {
namespace {

using Models = std::map<std::string, std::string>;

// Loads one definition file (raw YAML) with an empty list "l" at hand.
CatalogueLoad loadDefinitions(const TempDir& root, const std::string& yaml) {
    root.write("d/f.yaml", yaml);
    // The file name has to match the "dataPointList: l" that the definitions in these tests carry.
    root.write("points/l.yaml", "DataPoints: []\n");
    return loadCatalogue({root.path() + "/d"}, {root.path() + "/points/"});
}

TEST(SupportedModels, DescribesEveryIdentifierSortedByKey) {
    const TempDir root;
    const auto load = loadDefinitions(root, R"(DeviceList:
  - {identifier: zeta, manufacturer: Omega, model: Z9, dataPointList: l}
  - {identifier: Alpha, manufacturer: First, model: A1, dataPointList: l}
  - {identifier: beta, manufacturer: "Acme, Inc.", model: "B,2", dataPointList: l}
  - {identifier: 0x10, manufacturer: Hex, model: H, dataPointList: l}
  - {identifier: 123, manufacturer: Num, model: "007", dataPointList: l}
  - {identifier: zeta, manufacturer: Late, model: Z0, dataPointList: l}
)");
    ASSERT_TRUE(load.catalogue) << load.error;
    const auto query = queryModels(*load.catalogue);
    // Numbers stay as written, commas are copied, the first "zeta" wins.
    const Models expected{{"0x10", "Hex, H"},
                          {"123", "Num, 007"},
                          {"Alpha", "First, A1"},
                          {"beta", "Acme, Inc., B,2"},
                          {"zeta", "Omega, Z9"}};
    EXPECT_EQ(query.models, expected);
    // A repeated identifier is dropped without a word: the second zeta neither replaces the first
    // nor adds an error line.
    EXPECT_TRUE(query.err.empty());
    // Keys sort by their bytes, digits before capitals before small letters. Alpha therefore comes
    // ahead of beta, and zeta, first in the file, comes last.
    std::vector<std::string> keys;
    for (const auto& [key, value] : query.models) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"0x10", "123", "Alpha", "beta", "zeta"}));
}

TEST(SupportedModels, EmptyCatalogueGivesNoModel) {
    const TempDir root;
    const auto load = loadDefinitions(root, "DeviceList: []\n");
    // An empty list is still a catalogue. Loading must succeed here, and the query below
    // dereferences the result.
    ASSERT_TRUE(load.catalogue) << load.error;
    EXPECT_TRUE(queryModels(*load.catalogue).models.empty());
}

// A definition whose description keys are not texts is left out with one line on standard
// error; the others are still listed.
struct Unreadable {
    // Also becomes the end of the gtest test name, so it must be unique in the table and hold only
    // letters and digits.
    const char* name;
    const char* definition;  // flow mapping, inserted between two good definitions
};

// Names the case in test listings instead of its bytes.
void PrintTo(const Unreadable& c, std::ostream* os) {
    *os << c.name;
}

class SupportedModelsUnreadable : public testing::TestWithParam<Unreadable> {};

TEST_P(SupportedModelsUnreadable, LeavesOutOnlyThatDefinition) {
    const TempDir root;
    const auto load = loadDefinitions(
        root, std::string("DeviceList:\n") +
                  "  - {identifier: A, manufacturer: Ma, model: A1, dataPointList: l}\n" + "  - " +
                  GetParam().definition + "\n" +
                  "  - {identifier: C, manufacturer: Mc, model: C1, dataPointList: l}\n");
    ASSERT_TRUE(load.catalogue) << load.error;
    const auto query = queryModels(*load.catalogue);
    EXPECT_EQ(query.models, (Models{{"A", "Ma, A1"}, {"C", "Mc, C1"}}));
    ASSERT_EQ(query.err.size(), 1u);
    // Definitions are counted from 0: A is 0, the inserted one is 1 and C is 2.
    EXPECT_NE(query.err[0].find("definition 1"), std::string::npos) << query.err[0];
}

// Each of the three description keys is spoiled at least once, by leaving it out or giving it a
// value that is no text. A bare ~ is null in YAML, not a one-character text.
const Unreadable kUnreadable[] = {
    {"ModelIsAList", "{identifier: B, manufacturer: Mb, model: [x, y], dataPointList: l}"},
    {"ModelIsAMapping", "{identifier: B, manufacturer: Mb, model: {a: 1}, dataPointList: l}"},
    {"ModelMissing", "{identifier: B, manufacturer: Mb, dataPointList: l}"},
    {"ManufacturerNull", "{identifier: B, manufacturer: ~, model: B1, dataPointList: l}"},
    {"IdentifierMissing", "{manufacturer: Mb, model: B1, dataPointList: l}"},
    {"IdentifierIsAList", "{identifier: [B], manufacturer: Mb, model: B1, dataPointList: l}"},
};

INSTANTIATE_TEST_SUITE_P(Catalogue, SupportedModelsUnreadable, testing::ValuesIn(kUnreadable),
                         [](const testing::TestParamInfo<Unreadable>& item) {
                             return std::string(item.param.name);
                         });

TEST(SupportedModels, AQueryLeavesTheCatalogueUnchanged) {
    const TempDir root;
    // Left-out definitions are told of again by every query, and nothing is dropped.
    const auto good = loadDefinitions(
        root,
        "DeviceList:\n  - {identifier: A, dataPointList: l}\n  - {model: [x], dataPointList: l}\n");
    ASSERT_TRUE(good.catalogue) << good.error;
    const ModelsQuery first = queryModels(*good.catalogue);
    const ModelsQuery second = queryModels(*good.catalogue);
    EXPECT_EQ(second.models, first.models);
    // Neither definition has all its description keys, so this comparison carries the test: a
    // query that remembered what it had already reported would return fewer lines the second time.
    EXPECT_EQ(second.err, first.err);
    EXPECT_EQ(good.catalogue->definitions().size(), 2u);
}

}  // namespace
}  // namespace vantrel::test
