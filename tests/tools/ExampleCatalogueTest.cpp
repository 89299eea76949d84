// The example catalogue against its simulated line, through the real service: every example
// model is discovered once, every block of each is read with the connection string that
// discovery returned, and every export limit register takes the limit in its own unit.

#include "support/HttpClient.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Copies the example catalogue into a service's working folder, starts the service on a simulated
// serial line and compares its answers with a table of expected values. The simulated line has to
// exist before the copy, since the device files must name its port. The tests that read values and
// set limits first run a discovery and use the connection strings it returned. The table also
// fixes the number and order of blocks, so a change to the example files or the simulated
// registers has to be matched here.
const std::string kExamples = VANTREL_SOURCE_DIR "/examples";

using Expected = std::variant<double, std::string, std::nullptr_t>;

// Model 103 of the SunSpec inverter: the points the simulated device gives, and null for the
// "not implemented" values of every other point.
std::map<std::string, Expected> sunSpecMeasurements() {
    // Values are listed after scaling: Hz 49.99 with Hz_SF -2 stands for a register of 4999. A
    // point with a mapped name appears under both names with the same value, as W and acPower do.
    std::map<std::string, Expected> block = {
        {"A", 19.6},
        {"A_SF", -2.0},
        {"PhVphA", 231.1},
        {"voltageL1", 231.1},
        {"V_SF", -1.0},
        {"W", 4520.0},
        {"acPower", 4520.0},
        {"W_SF", 0.0},
        {"Hz", 49.99},
        {"frequency", 49.99},
        {"Hz_SF", -2.0},
        {"WH", 1234560.0},
        {"energyTotal", 1234560.0},
        {"WH_SF", 1.0},
        {"DCV_SF", -1.0},
        {"TmpCab", 41.2},
        {"temperature", 41.2},
        {"Tmp_SF", -1.0},
        {"St", 4.0},
        {"operatingState", 4.0},
        {"Evt1", 0.0},
    };
    for (const char* absent :
         {"AphA",   "AphB",      "AphC", "PPVphAB",   "PPVphBC", "PPVphCA", "PhVphB", "voltageL2",
          "PhVphC", "voltageL3", "VA",   "VA_SF",     "VAr",     "VAr_SF",  "PF",     "PF_SF",
          "DCA",    "DCA_SF",    "DCV",  "dcVoltage", "DCW",     "DCW_SF",  "TmpSnk", "TmpTrns",
          "TmpOt",  "StVnd",     "Evt2", "EvtVnd1",   "EvtVnd2", "EvtVnd3", "EvtVnd4"}) {
        // Keeps an entry that already exists, so a name in both lists would keep its number and
        // not become null.
        block.emplace(absent, nullptr);
    }
    return block;
}

// What the simulated device of each example model answers (examples/simulator/demo-line.yaml),
// block by block, decoded.
struct ExampleDevice {
    std::string identifier;
    // The id that discovery must put into the connection string.
    int slave;
    // In the order the service returns them: the index here is the block number.
    std::vector<std::map<std::string, Expected>> blocks;
};

const std::vector<ExampleDevice>& exampleDevices() {
    // Built on the first call and then shared, so callers can hold references into it.
    static const std::vector<ExampleDevice> devices = {
        {"VM-3PH",
         1,
         {{{"modelName", std::string("NW-3P80")}},
          {{"voltageL1", 230.1},
           {"voltageL2", 229.8},
           {"voltageL3", 231.2},
           {"currentL1", 5.12},
           {"currentL2", 4.98},
           {"currentL3", 5.05},
           {"activePower", 3496.0},
           {"activePowerTotal", 3496.0},
           {"activePowerL1", 1180.0},
           {"activePowerL2", 1150.0},
           {"activePowerL3", 1166.0},
           {"frequency", 50.01},
           {"powerFactor", 0.987}},
          {{"energyImported", 6753.6}, {"energyExported", 1287.7}}}},
        {"VI-PCT",
         2,
         {{{"modelName", std::string("SF-5000")}},
          {{"acPower", 3120.0},
           {"energyToday", 18.4},
           {"dcVoltage", 360.5},
           {"temperature", 41.2},
           {"operatingState", 3.0},
           {"exportLimitPercent", 100.0}}}},
        {"VI-W32",
         3,
         {{{"modelName", std::string("HP-10TL")}},
          {{"acPower", 7420.0},
           {"gridVoltage", 230.5},
           {"gridFrequency", 49.98},
           {"energyTotal", 15230.0},
           {"exportLimitW", 10000.0}}}},
        {"VM-DIN1",
         4,
         {{{"voltage", 230.1},
           {"current", 5.25},
           {"activePower", 1208.0},
           {"frequency", 50.0},
           {"powerFactor", 0.998}},
          {{"energyImported", 1523.75}, {"energyExportedWh", 312500.0}}}},
        {"VI-SUNSPEC",
         5,
         {{{"Mn", std::string("Larkspur Energy")},
           {"manufacturer", std::string("Larkspur Energy")},
           {"Md", std::string("LS-6K")},
           {"modelName", std::string("LS-6K")},
           {"Opt", std::string("")},
           {"Vr", std::string("3.1.0")},
           {"version", std::string("3.1.0")},
           {"SN", std::string("LS6K-20417")},
           {"serialNumber", std::string("LS6K-20417")},
           {"DA", 5.0}},
          sunSpecMeasurements(),
          {{"WMaxLimPct", 100.0},
           {"exportLimitPercent", 100.0},
           {"WMaxLimPct_WinTms", nullptr},
           {"WMaxLimPct_RvrtTms", 0.0},
           {"WMaxLimPct_RmpTms", nullptr},
           {"WMaxLim_Ena", 0.0},
           {"exportLimitEnabled", 0.0},
           {"WMaxLimPct_SF", -1.0}}}},
    };
    return devices;
}

// The example catalogue in the service's working folder, its port pointed at the simulated line.
class ExampleCatalogue : public ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // The base SetUp may have skipped the test, and its return does not end this function.
        if (IsSkipped()) {
            return;
        }
        // Has to come before the copying, which writes this line's port into the device files.
        bus_ = std::make_unique<SimulatedBus>(readText(kExamples + "/simulator/demo-line.yaml"));
        // The device files get the port replaced; the data point lists are copied unchanged.
        copyFolder("devices.d", true);
        copyFolder("datapoints.d", false);
        start();
    }

    void copyFolder(const std::string& name, bool pointAtBus) {
        for (const auto& entry : fs::directory_iterator(kExamples + "/" + name)) {
            std::string text = readText(entry.path().string());
            // Replaces each occurrence, and none when pointAtBus is false. The search resumes at
            // the start of the text just inserted, so the loop ends only if the bus's port does
            // not itself contain /dev/ttyUSB0.
            for (auto at = text.find("/dev/ttyUSB0"); pointAtBus && at != std::string::npos;
                 at = text.find("/dev/ttyUSB0", at)) {
                text.replace(at, std::string("/dev/ttyUSB0").size(), bus_->port());
            }
            writeFile(name + "/" + entry.path().filename().string(), text);
        }
    }

    // Held for the whole test: the service talks to it after SetUp, and the tests read registers
    // and served requests back from it.
    std::unique_ptr<SimulatedBus> bus_;
};

Json::Value params(const std::map<std::string, Json::Value>& members) {
    // Starts as an object so that an empty map gives {} and not null.
    Json::Value value(Json::objectValue);
    for (const auto& [name, member] : members) {
        value[name] = member;
    }
    return value;
}

// The tolerance for numbers is relative, with a floor for small ones: 3496 may be off by about
// 0.035, while zero, negative scale factors and values below 1 may be off by 0.00001.
void expectBlock(const Json::Value& object, const std::map<std::string, Expected>& expected,
                 const std::string& where) {
    // Equal sizes, together with the presence of each expected name, mean that the block has no
    // member the table lacks.
    EXPECT_EQ(object.size(), expected.size()) << where << ": " << object.toStyledString();
    for (const auto& [name, value] : expected) {
        // Needed before the lookups below: a missing member reads as null from a const value, and
        // would pass where null is expected.
        ASSERT_TRUE(object.isMember(name)) << where << ": no " << name;
        if (const auto* text = std::get_if<std::string>(&value)) {
            EXPECT_EQ(object[name].asString(), *text) << where << " " << name;
        } else if (std::holds_alternative<std::nullptr_t>(value)) {
            EXPECT_TRUE(object[name].isNull()) << where << " " << name;
        } else {
            // Single-precision products, widened: within a few units of the last float digit.
            EXPECT_NEAR(object[name].asDouble(), std::get<double>(value),
                        1e-5 * std::max(1.0, std::get<double>(value)))
                << where << " " << name;
        }
    }
}

// The connection string of each find, by identifier; every model is found exactly once.
std::map<std::string, std::string> discoverAll() {
    // The empty identifier asks for all models, not for one.
    const Json::Value answer = rpcCall("discoverAllDevices", params({{"identifier", ""}}));
    const Json::Value& finds = answer["result"];
    // An ASSERT would not compile here, because it returns without a value and this function has
    // one to return.
    EXPECT_TRUE(finds.isArray()) << answer.toStyledString();
    std::map<std::string, std::string> connections;
    for (const auto& find : finds) {
        const std::string connection = find["connectionParams"].asString();
        // Takes the text between identifier= and the first semicolon, so
        // identifier=VM-3PH;port=... gives VM-3PH. This relies on no other field standing before
        // the identifier.
        const auto from = connection.find("identifier=") + std::string("identifier=").size();
        const std::string identifier = connection.substr(from, connection.find(';') - from);
        // The insertion reports false for an identifier already present, which is how a model
        // found twice is noticed.
        EXPECT_TRUE(connections.emplace(identifier, connection).second)
            << identifier << " found twice";
    }
    return connections;
}

TEST_F(ExampleCatalogue, EveryModelIsDiscoveredAndReadEndToEnd) {
    const Json::Value models = rpcCall("getSupportedModels", params({{"name", ""}}))["result"];
    // Equal counts, with the membership check in the loop, keep the catalogue and the table the
    // same: a model added to one alone fails here.
    ASSERT_EQ(models.size(), exampleDevices().size()) << models.toStyledString();
    const auto connections = discoverAll();
    for (const auto& device : exampleDevices()) {
        SCOPED_TRACE(device.identifier);
        ASSERT_TRUE(models.isMember(device.identifier));
        // Stops before at(), which would throw for a model that was not found.
        ASSERT_EQ(connections.count(device.identifier), 1u);
        const std::string& connection = connections.at(device.identifier);
        EXPECT_NE(connection.find(";slaveid=" + std::to_string(device.slave)), std::string::npos)
            << connection;
        // Block -1 asks for all blocks in one answer.
        const Json::Value answer =
            rpcCall("getCurrentData", params({{"connectionParams", connection}, {"block", -1}}));
        const Json::Value& blocks = answer["result"];
        // Must hold before the loop, which uses the index of the answer in the expected blocks
        // too.
        ASSERT_EQ(blocks.size(), device.blocks.size()) << answer.toStyledString();
        for (Json::ArrayIndex i = 0; i < blocks.size(); ++i) {
            expectBlock(blocks[i], device.blocks[i], "block " + std::to_string(i));
        }
    }
    // A run without errors also leaves the service's error output empty.
    EXPECT_TRUE(service().stderrLines().empty()) << service().stderrText();
}

// What a client learns of each model's blocks without a bus, and what it then reads.
TEST_F(ExampleCatalogue, DataPointListsGiveTheBlocksThatAreRead) {
    for (const auto& device : exampleDevices()) {
        SCOPED_TRACE(device.identifier);
        const Json::Value answer =
            rpcCall("getDataPointList", params({{"identifier", device.identifier}}));
        const Json::Value& blocks = answer["result"]["blocks"];
        ASSERT_EQ(blocks.size(), device.blocks.size()) << answer.toStyledString();
        // The VI- models in the table have an export limit and the VM- models have none. Where
        // there is one, it is in the last block, as exportLimitW is for VI-W32.
        const bool limited = device.identifier.rfind("VI-", 0) == 0;
        EXPECT_EQ(blocks[blocks.size() - 1]["exportLimit"].asBool(), limited);
    }
    const Json::Value unknown = rpcCall("getDataPointList", params({{"identifier", "VM-4PH"}}));
    // -32602 is the JSON-RPC code for invalid parameters.
    EXPECT_EQ(unknown["error"]["code"], -32602) << unknown.toStyledString();
    EXPECT_NE(unknown["error"]["message"].asString().find("\"VM-4PH\""), std::string::npos);
    // No request reached the bus, so the lists were answered without asking a device, and the
    // unknown identifier caused no traffic either.
    EXPECT_TRUE(bus_->served().empty());
}

TEST_F(ExampleCatalogue, ExportLimitsAreWrittenInEachRegistersUnit) {
    const auto connections = discoverAll();
    ASSERT_EQ(connections.count("VI-PCT"), 1u);
    ASSERT_EQ(connections.count("VI-W32"), 1u);
    ASSERT_EQ(connections.count("VI-SUNSPEC"), 1u);
    // The words are the registers expected from the address upwards, one per address.
    struct Limit {
        const char* identifier;
        int nominalPower;
        int slave;
        int address;
        std::vector<uint16_t> words;
    };
    // The pair for VI-W32 has the high word first, and 6000 fits in the low one. The two 600s of
    // VI-SUNSPEC are unrelated: the first is 60 percent in tenths, the second a time. The 0xFFFF
    // words between them are the points that read as null, WMaxLimPct_WinTms and
    // WMaxLimPct_RmpTms, and they must stay as they were.
    const Limit limits[] = {
        {"VI-PCT", 5000, 2, 40107, {600}},     // 60 % in tenths of a percent
        {"VI-W32", 10000, 3, 262, {0, 6000}},  // 60 % of 10000 W, as a register pair
        // 60 % scaled by its factor (-1) into WMaxLimPct of model 123 (its ID register at
        // 40122), the default revert time into WMaxLimPct_RvrtTms, and WMaxLim_Ena on
        {"VI-SUNSPEC", 6000, 5, 40127, {600, 0xFFFF, 600, 0xFFFF, 1}},
    };
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.identifier);
        const Json::Value answer = rpcCall(
            "setExportLimit", params({{"connectionParams", connections.at(limit.identifier)},
                                      {"value", 60},
                                      {"nominalPower", limit.nominalPower}}));
        EXPECT_EQ(answer["result"]["state"].asString(), "successful") << answer.toStyledString();
        EXPECT_EQ(answer["result"]["reason"].asString(), "none");
        // Reads back the whole run of words, so a neighbouring register overwritten inside it is
        // noticed too.
        EXPECT_EQ(bus_->readBack(limit.slave, limit.address, static_cast<int>(limit.words.size())),
                  limit.words);
    }
}

}  // namespace
}  // namespace vantrel::test
