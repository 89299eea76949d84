// The table of SunSpec points that the simulator serves and the example lists are written
// against: whole and gapless, with the points that decide where a limit is written pinned,
// and the example SunSpec list holding each of its fields where the table has that point.

#include "catalogue/FieldType.h"
#include "catalogue/SunSpecModels.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vantrel::catalogue::sunspec {
namespace {

const std::string kExamples = VANTREL_SOURCE_DIR "/examples";

// Each point starts where the one before it ended; the last ends at the model's length.
void expectGapless(const std::vector<Point>& points, long first, long end, const std::string& in) {
    long next = first;
    for (const Point& point : points) {
        EXPECT_EQ(point.offset, next) << in << " " << point.name;
        EXPECT_TRUE(fieldTypeOf(point.type) != nullptr || std::string(point.type) == "pad")
            << in << " " << point.name << " " << point.type;
        next = point.offset + point.size;
    }
    EXPECT_EQ(next, end) << in;
}

TEST(SunSpecModels, EveryModelIsGaplessFromItsIdToItsLength) {
    for (const ModelTable& model : models()) {
        const std::string name = std::to_string(model.id);
        ASSERT_GE(model.points.size(), 2u) << name;
        EXPECT_STREQ(model.points[0].name, "ID");
        EXPECT_STREQ(model.points[1].name, "L");
        expectGapless(model.points, 0, 2 + model.length, name);
        if (model.group) {
            expectGapless(model.group->points, 0, model.group->size, name + " group");
            EXPECT_NE(model.find(model.group->countPoint), nullptr) << name;
        }
    }
}

struct Pinned {
    uint16_t model;
    const char* point;
    uint16_t offset;  // from the ID register
    const char* type;
};

// The lengths and the points that setExportLimit and discovery's finds depend on, as the
// model files give them.
TEST(SunSpecModels, HoldTheLengthsAndPointsOfTheModelFiles) {
    for (const auto& [id, length] : std::vector<std::pair<uint16_t, uint16_t>>{
             {1, 66}, {103, 50}, {120, 26}, {123, 24}, {160, 8}}) {
        ASSERT_NE(findModel(id), nullptr) << id;
        EXPECT_EQ(findModel(id)->length, length) << id;
    }
    EXPECT_TRUE(findModel(1)->fixedLength(65));
    EXPECT_FALSE(findModel(103)->fixedLength(49));
    EXPECT_EQ(findModel(64001), nullptr);
    for (const Pinned& p : std::vector<Pinned>{{1, "Mn", 2, "string"},
                                               {1, "Md", 18, "string"},
                                               {1, "Vr", 42, "string"},
                                               {1, "SN", 50, "string"},
                                               {1, "Pad", 67, "pad"},
                                               {103, "W", 14, "int16"},
                                               {103, "W_SF", 15, "sunssf"},
                                               {123, "WMaxLimPct", 5, "uint16"},
                                               {123, "WMaxLimPct_RvrtTms", 7, "uint16"},
                                               {123, "WMaxLim_Ena", 9, "enum16"},
                                               {123, "OutPFSet", 10, "int16"},
                                               {123, "WMaxLimPct_SF", 23, "sunssf"}}) {
        const Point* point = findModel(p.model)->find(p.point);
        ASSERT_NE(point, nullptr) << p.point;
        EXPECT_EQ(point->offset, p.offset) << p.point;
        EXPECT_STREQ(point->type, p.type) << p.point;
    }
}

TEST(SunSpecModels, NotImplementedValuesFollowTheType) {
    EXPECT_EQ(notImplemented("int16", 1), std::vector<uint16_t>{0x8000});
    EXPECT_EQ(notImplemented("sunssf", 1), std::vector<uint16_t>{0x8000});
    EXPECT_EQ(notImplemented("enum16", 1), std::vector<uint16_t>{0xFFFF});
    EXPECT_EQ(notImplemented("int32", 2), (std::vector<uint16_t>{0x8000, 0}));
    EXPECT_EQ(notImplemented("bitfield32", 2), (std::vector<uint16_t>{0xFFFF, 0xFFFF}));
    EXPECT_EQ(notImplemented("acc32", 2), (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(notImplemented("string", 3), (std::vector<uint16_t>{0, 0, 0}));
}

// The shortest layout a model has: a block of the example list must fit every one.
long shortestLength(const ModelTable& model) {
    long shortest = model.length;
    for (const uint16_t other : model.otherLengths) {
        shortest = std::min<long>(shortest, other);
    }
    return shortest;
}

// Every mapped field of a model block of the example list stands where the table has the
// point it is first named after, with the register count and the type that read that point.
TEST(SunSpecExampleList, HoldsEachPointWhereTheModelHasIt) {
    const YAML::Node root = YAML::LoadFile(kExamples + "/datapoints.d/sunspec-inverter.yaml");
    std::vector<long> models;
    for (const YAML::Node& block : root["DataPoints"]) {
        const auto id = block["model"].as<uint16_t>();
        models.push_back(id);
        const ModelTable* model = findModel(id);
        ASSERT_NE(model, nullptr) << id;
        long position = block["start"].as<long>();
        for (const YAML::Node& field : block["fields"]) {
            const std::string type = field["type"].as<std::string>();
            const YAML::Node mapping = field["mapping"];
            const FieldSpan span = fieldSpan(type, mapping.IsDefined());
            const long width =
                span.from == FieldSpan::From::Quantity ? field["quantity"].as<long>() : span.width;
            if (mapping.IsDefined()) {
                const std::string name = mapping["names"][0].as<std::string>();
                const Point* point = model->find(name);
                ASSERT_NE(point, nullptr) << id << " " << name;
                EXPECT_EQ(position, point->offset) << id << " " << name;
                EXPECT_EQ(width, point->size) << id << " " << name;
                EXPECT_EQ(type, fieldTypeOf(point->type)) << id << " " << name;
            }
            position += width;
        }
        EXPECT_EQ(position, block["end"].as<long>()) << id;
        EXPECT_LE(position, 2 + shortestLength(*model)) << id;
    }
    EXPECT_EQ(models, (std::vector<long>{1, 103, 123}));
}

TEST(SunSpecExampleList, IsTheListOfTheExampleDefinitionWhoseModelsItReads) {
    const YAML::Node root = YAML::LoadFile(kExamples + "/devices.d/sunspec-inverters.yaml");
    const YAML::Node definition = root["DeviceList"][0];
    EXPECT_EQ(definition["dataPointList"].as<std::string>(), "sunspec-inverter");
    std::vector<uint16_t> listed;
    for (const YAML::Node& id : definition["sunspec"]["models"]) {
        listed.push_back(id.as<uint16_t>());
    }
    EXPECT_EQ(listed, (std::vector<uint16_t>{103, 123}));
}

}  // namespace
}  // namespace vantrel::catalogue::sunspec
