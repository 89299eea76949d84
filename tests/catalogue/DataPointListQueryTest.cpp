/*
 * Compares the JSON that getDataPointList writes for a device identifier with the device and list
 * files under examples. The fixture loads that catalogue anew for each test, and query() asks it
 * through the catalogue's list lookup. Expected values are written out here by hand, so changing a
 * list or identifier in the examples that a test uses means changing the test with it.
 */
#include "catalogue/CatalogueLoad.h"
#include "catalogue/DataPointListQuery.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"
#include "support/HttpClient.h"

#include <gtest/gtest.h>
#include <json/writer.h>

namespace vantrel::test {
namespace {

const std::string kExamples = VANTREL_SOURCE_DIR "/examples";

class DataPointListQuery : public testing::Test {
  protected:
    void SetUp() override {
        load_ = loadCatalogue({kExamples + "/devices.d"}, {kExamples + "/datapoints.d/"});
        // A fatal failure in SetUp keeps gtest from running the test body, so query() can
        // dereference the catalogue without a check of its own.
        ASSERT_TRUE(load_.catalogue) << load_.error;
    }

    Json::Value query(const std::string& identifier) const {
        Json::Value result;
        catalogue::getDataPointList(identifier, result, load_.catalogue->listLookup());
        return result;
    }

    CatalogueLoad load_;
};

// The list as written in examples/datapoints.d/din-rail-meter.yaml: input registers, hex
// bounds read as numbers, no export limit.
TEST_F(DataPointListQuery, DescribesTheExampleMetersBlocks) {
    // The whole document is compared, so an added or dropped key fails too. The end bound is
    // exclusive: five float32 fields of two registers each fill 0 to 10, and two of them fill 256
    // to 260.
    EXPECT_EQ(query("VM-DIN1"), parseJson(R"({
        "identifier": "VM-DIN1", "dataPointList": "din-rail-meter",
        "blocks": [
          {"index": 0, "start": 0, "end": 10, "registerType": "input", "exportLimit": false,
           "fields": [{"type": "float32", "names": ["voltage"]},
                      {"type": "float32", "names": ["current"]},
                      {"type": "float32", "names": ["activePower"]},
                      {"type": "float32", "names": ["frequency"]},
                      {"type": "float32", "names": ["powerFactor"]}]},
          {"index": 1, "start": 256, "end": 260, "registerType": "input", "exportLimit": false,
           "fields": [{"type": "float32", "names": ["energyImported"]},
                      {"type": "float32", "names": ["energyExportedWh"]}]}]})"));
}

// A model block names its model; its bounds are offsets from the model's ID register.
TEST_F(DataPointListQuery, ModelBlocksNameTheirModel) {
    const Json::Value list = query("VI-SUNSPEC");
    ASSERT_EQ(list["blocks"].size(), 3u) << list;
    const Json::Value& limitBlock = list["blocks"][2];
    EXPECT_EQ(limitBlock["model"], 123);
    EXPECT_EQ(limitBlock["start"], 5);
    EXPECT_EQ(limitBlock["end"], 24);
    EXPECT_TRUE(limitBlock["exportLimit"].asBool());
    // Asks for the key's absence, because a "model" written as null would still be a member.
    EXPECT_FALSE(query("VI-PCT")["blocks"][1].isMember("model"));
}

// An entry that only skips registers has no names; the block with the "exportLimit" entry says
// so, the identification block does not.
TEST_F(DataPointListQuery, MarksTheBlockThatTakesTheExportLimit) {
    const Json::Value list = query("VI-PCT");
    // Fatal, because a missing block reads as null on a const Json::Value and null's asBool() is
    // false: the EXPECT_FALSE on block 0 would pass on an empty list.
    ASSERT_EQ(list["blocks"].size(), 2u) << list;
    const Json::Value& limitBlock = list["blocks"][1];
    EXPECT_FALSE(list["blocks"][0]["exportLimit"].asBool());
    EXPECT_TRUE(limitBlock["exportLimit"].asBool());
    EXPECT_EQ(limitBlock["registerType"], "holding");
    EXPECT_EQ(limitBlock["start"], 40100);
    EXPECT_EQ(limitBlock["end"], 40108);
    EXPECT_EQ(limitBlock["fields"][4], parseJson(R"({"type": "string", "names": []})"));
    EXPECT_EQ(limitBlock["fields"][6],
              parseJson(R"({"type": "uint16", "names": ["exportLimitPercent"]})"));
}

TEST_F(DataPointListQuery, UnknownIdentifierIsTheClientsError) {
    testing::internal::CaptureStderr();
    // Differs from the example's "VI-PCT" in case alone, so this also fixes that identifiers are
    // matched case-sensitively.
    EXPECT_THROW(query("vi-pct"), InvalidParams);
    EXPECT_EQ(splitLines(testing::internal::GetCapturedStderr()),
              std::vector<std::string>{std::string(text::kUnknownIdentifier) + "vi-pct"});
}

}  // namespace
}  // namespace vantrel::test
