/*
 * Reads datapoint lists held as YAML text, going down from the list to its blocks, a block's
 * bounds and fields, and then the keys of one field. The good list serves three tests, which check
 * values, absent keys and that reading changes nothing. A table of broken lists then checks the
 * CatalogueError text, where the list name and the label from describeBlock must show up.
 */
#include "catalogue/DataPointList.h"
#include "common/RequestErrors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::catalogue {
namespace {

// The second block has bounds but no "fields", which the lookup test needs for its error. The
// fields differ on purpose in how names are missing: a null "names" in one, an empty "mapping" in
// another.
const char* const kList = R"(
DataPoints:
  - start: 0x64
    end: 0156
    fields:
      - type: uint16
        gain: .inf
        mapping:
          names: [power, p]
      - type: string
        quantity: 0x3
        mapping:
          names:
      - type: sumint16
        address: [1, 2, 3]
        gain: -.INF
        mapping: {}
  - start: 10
    end: 20
)";

TEST(DataPointList, ReadsBlocksWithTheYamlNumberSpellings) {
    const YAML::Node list = YAML::Load(kList);
    const YAML::Node blocks = dataPointBlocks(list, "meter");
    ASSERT_EQ(blocks.size(), 2u);
    const BlockBounds bounds = blockBounds(blocks[0], describeBlock("meter", 0));
    EXPECT_EQ(bounds.start, 100);
    // 0156 is read as octal: 64 + 40 + 6 = 110. With 0x64 as 100 the block holds 110 - 100 = 10
    // registers, the end not included; read as decimal, the end would be 156.
    EXPECT_EQ(bounds.end, 110);
    EXPECT_EQ(bounds.count(), 10);
}

TEST(DataPointList, ReadsFieldKeys) {
    const YAML::Node list = YAML::Load(kList);
    const YAML::Node fields = blockFields(dataPointBlocks(list, "meter")[0], "b");
    const YAML::Node power = fields[0];
    EXPECT_EQ(fieldType(power, "f"), "uint16");
    EXPECT_TRUE(isMapped(power));
    EXPECT_EQ(fieldNames(power, "f"), (std::vector<std::string>{"power", "p"}));
    EXPECT_TRUE(std::isinf(fieldGain(power, "f")) && fieldGain(power, "f") > 0);
    EXPECT_TRUE(std::isinf(fieldGainDouble(power, "f")));
    const YAML::Node text = fields[1];
    EXPECT_EQ(fieldQuantity(text, "f"), 3);
    EXPECT_TRUE(fieldNames(text, "f").empty());  // "names" is null
    const YAML::Node sum = fields[2];
    // The count is the number of entries under "address", here three.
    EXPECT_EQ(summedRegisterCount(sum, "f"), 3u);
    EXPECT_TRUE(isMapped(sum));
    EXPECT_TRUE(fieldNames(sum, "f").empty());  // no "names" at all
    EXPECT_LT(fieldGain(sum, "f"), 0);
}

// Absent keys and indexes past the end must not be added to the shared catalogue.
TEST(DataPointList, LookupsLeaveTheListUnchanged) {
    const YAML::Node list = YAML::Load(kList);
    // yaml-cpp nodes are handles on shared data, so a key added through any copy would appear in
    // the list's own dump. The text is therefore taken before the first lookup and compared after
    // the last.
    const std::string before = YAML::Dump(list);
    const YAML::Node blocks = dataPointBlocks(list, "meter");
    // Only indexes 0 and 1 exist; one past the end gives an undefined node and does not throw.
    EXPECT_FALSE(blocks[7].IsDefined());
    EXPECT_THROW(blockFields(blocks[1], describeBlock("meter", 1)), CatalogueError);
    for (const auto& field : blockFields(blocks[0], describeBlock("meter", 0))) {
        isMapped(field);
        fieldNames(field, "f");
        EXPECT_FALSE(field["absent"].IsDefined());
    }
    EXPECT_EQ(YAML::Dump(list), before);
}

struct BadListCase {
    const char* name;
    std::string yaml;
    std::string message;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const BadListCase& c, std::ostream* os) {
    *os << c.name;
}

class BadListTable : public testing::TestWithParam<BadListCase> {};

// Every message names the list, and the block where there is one.
TEST_P(BadListTable, RaisesCatalogueError) {
    const YAML::Node list = YAML::Load(GetParam().yaml);
    try {
        const YAML::Node blocks = dataPointBlocks(list, "meter");
        const YAML::Node block = blocks[0];
        // The calls run from the outside in, and the first to raise ends the try block. A case for
        // a later call must therefore satisfy the earlier ones: "FieldsIsMissing" has valid bounds
        // so that blockFields is reached.
        blockBounds(block, describeBlock("meter", 0));
        blockFields(block, describeBlock("meter", 0));
        FAIL() << "no error";
    } catch (const CatalogueError& e) {
        // The message is searched for as a part, so the error may carry more text around it.
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BadListTable,
    testing::Values(
        BadListCase{"NoDataPoints", "Other: 1",
                    "datapoint list \"meter\" key \"DataPoints\" is missing"},
        BadListCase{"DataPointsIsAMapping", "DataPoints: {start: 1}",
                    "datapoint list \"meter\" key \"DataPoints\" is not a sequence"},
        BadListCase{"RootIsAText", "just text", "datapoint list \"meter\" is not a mapping"},
        BadListCase{"StartIsNotAnInteger", "DataPoints: [{start: 1e3, end: 2, fields: []}]",
                    "datapoint list \"meter\" block 0 key \"start\" cannot be read"},
        BadListCase{"EndIsMissing", "DataPoints: [{start: 1, fields: []}]",
                    "datapoint list \"meter\" block 0 key \"end\" is missing"},
        BadListCase{"StartWithLeadingBlank", "DataPoints: [{start: ' 1', end: 2, fields: []}]",
                    "datapoint list \"meter\" block 0 key \"start\" cannot be read"},
        BadListCase{"FieldsIsMissing", "DataPoints: [{start: 1, end: 2}]",
                    "datapoint list \"meter\" block 0 key \"fields\" is missing"},
        BadListCase{"BlockIsAText", "DataPoints: [block]",
                    "datapoint list \"meter\" block 0 is not a mapping"}),
    [](const testing::TestParamInfo<BadListCase>& item) { return std::string(item.param.name); });

}  // namespace
}  // namespace vantrel::catalogue
