// Decoding from compiled records keeps the moment at which a defect shows: a key that does not
// convert raises its error only when the decoding reaches it, in the order it is read, and
// some keys are read only for some register contents.

#include "acquisition/BlockDecoder.h"
#include "catalogue/ListCompiler.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {
namespace {

const std::string kWhere = "datapoint list \"l\" block 0";

struct Outcome {
    // The decoded members name the record's own names, so the record goes with the result.
    std::shared_ptr<const catalogue::BlockRecord> record;
    Json::Value result;
    std::string err;                   // standard error
    std::optional<std::string> error;  // the CatalogueError, if one was raised
};

Outcome decode(const std::string& fields, const std::vector<uint16_t>& words) {
    const YAML::Node block =
        YAML::Load("start: 0\nend: " + std::to_string(words.size()) + "\nfields:\n" + fields);
    Outcome outcome;
    outcome.record =
        std::make_shared<const catalogue::BlockRecord>(catalogue::compileBlock(block, kWhere));
    testing::internal::CaptureStderr();
    try {
        decodeBlock(outcome.result, *outcome.record, words);
    } catch (const CatalogueError& e) {
        outcome.error = e.what();
    }
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
}

// A "sunssf" reads its "invalidValue" only when the raw value is not its own sentinel.
TEST(RecordDecoding, AMalformedInvalidValueIsMetOnlyWithAValueBesidesTheSentinel) {
    const std::string fields = "  - {type: sunssf, invalidValue: none, mapping: {names: [sf]}}\n";
    const Outcome sentinel = decode(fields, {0x8000});
    EXPECT_FALSE(sentinel.error);
    EXPECT_TRUE(sentinel.result[0]["sf"].isNull());
    const Outcome other = decode(fields, {2});
    ASSERT_TRUE(other.error);
    EXPECT_EQ(*other.error, kWhere + " field 0 key \"invalidValue\" cannot be read: " +
                                "yaml-cpp: error at line 4, column 34: bad conversion");
}

// A field without names reads none of its value keys; one with names reads them in order:
// the layout before the gain.
TEST(RecordDecoding, ValueKeysAreReadOnlyForAFieldThatReportsAndInTheirOrder) {
    const Outcome unnamed =
        decode("  - {type: int32, wordOrder: middle, gain: x, mapping: {}}\n", {1, 2});
    EXPECT_FALSE(unnamed.error);
    EXPECT_EQ(unnamed.result[0].size(), 0u);
    const Outcome named =
        decode("  - {type: int32, wordOrder: middle, gain: x, mapping: {names: [v]}}\n", {1, 2});
    ASSERT_TRUE(named.error);
    EXPECT_EQ(*named.error,
              kWhere + " field 0 key \"wordOrder\" is \"middle\", neither big nor little");
}

// A scale factor that names nothing prints its line each time its field is decoded, and the
// block goes on; one that names a field is found before or after its own.
TEST(RecordDecoding, AScaleFactorThatNamesNothingGivesNullAndALineAndTheBlockGoesOn) {
    const Outcome outcome = decode(
        "  - {type: int16, gain: 1, scaleFactor: nope, mapping: {names: [a]}}\n"
        "  - {type: int16, gain: 1, scaleFactor: sf, mapping: {names: [b]}}\n"
        "  - {type: sunssf, mapping: {names: [sf]}}\n",
        {5, 2345, 0xFFFF});
    ASSERT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.result[0]["a"].isNull());
    EXPECT_EQ(outcome.result[0]["b"].asDouble(), 234.5);
    EXPECT_EQ(outcome.err, text::kUnknownScaleFactor + kWhere +
                               " field 0 names \"nope\", which is no sunssf or int16 field of "
                               "its block\n");
}

// Looking for a scale source walks the whole block, so a defect of a later field's placing
// is raised at the first field with a scale factor, before the values after it.
TEST(RecordDecoding, TheSearchForAScaleSourceMeetsALaterFieldsDefectFirst) {
    const Outcome outcome = decode(
        "  - {type: uint16, gain: 1, mapping: {names: [first]}}\n"
        "  - {type: int16, gain: 1, scaleFactor: sf, mapping: {names: [a]}}\n"
        "  - {type: string, quantity: many}\n",
        {1, 2, 3});
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->find(kWhere + " field 2 key \"quantity\" cannot be read"),
              std::string::npos)
        << *outcome.error;
}

// The walk ends at an unknown type with its line; the fields before it are reported, and a
// defect after it is never met.
TEST(RecordDecoding, AWalkThatEndsAtAFieldNeverMeetsTheDefectsAfterIt) {
    const Outcome outcome = decode(
        "  - {type: uint16, gain: 1, mapping: {names: [a]}}\n"
        "  - {type: float23, mapping: {names: [b]}}\n"
        "  - {type: uint16, gain: nothing, mapping: {names: [c]}}\n",
        {7, 0, 0});
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.result[0]["a"].asDouble(), 7.0);
    EXPECT_FALSE(outcome.result[0].isMember("c"));
    EXPECT_EQ(outcome.err, text::kUnknownType + std::string("float23\n"));
}

}  // namespace
}  // namespace vantrel
