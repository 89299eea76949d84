// Scans of several simulated lines at once give the answer of the probes made one after the
// other: the same finds in the same order, the same error, and on each line exactly the probes,
// in exactly the order, of that scan.
#include "DiscoveryCatalogue.h"

#include "catalogue/Catalogue.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"
#include "discovery/DeviceDiscovery.h"
#include "discovery/ScanPlan.h"
#include "link/ConnectionParams.h"
#include "support/ConsoleLines.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

namespace vantrel {
namespace {

using test::DefinitionKeys;
using test::definitionYaml;

// A line with the devices of the "AB" probe at these addresses; register 20 holds "S<n>".
std::string lineWith(const std::vector<int>& slaves) {
    std::string map = "baud: 9600\ndevices:\n";
    for (const int slave : slaves) {
        const std::string n = std::to_string(slave);
        map += "  - slave: " + n + "\n    registers: {0: \"AB\", 20: \"S" + n + "\"}\n";
    }
    return map;
}

// The slave address of every request a line received, in order.
std::vector<int> probedAddresses(const test::SimulatedBus& bus) {
    std::vector<int> addresses;
    for (const auto& entry : bus.served()) {
        const auto at = entry.find("slave=");
        if (at != std::string::npos) {
            addresses.push_back(std::stoi(entry.substr(at + 6)));
        }
    }
    return addresses;
}

std::vector<int> range(int first, int last, int times = 1) {
    std::vector<int> addresses;
    for (int t = 0; t < times; ++t) {
        for (int a = first; a <= last; ++a) {
            addresses.push_back(a);
        }
    }
    return addresses;
}

// A definition of the table: its identifier and its ports, given by line name ("A", "B", "C")
// or as YAML text of their own.
struct Definition {
    std::string identifier;
    std::vector<std::string> ports;
    DefinitionKeys changes;
};

struct Find {
    std::string identifier;
    std::string line;
    int slave;
};

struct ScanCase {
    const char* name;
    std::vector<Definition> definitions;
    bool allModels;
    std::vector<Find> finds;
    std::optional<std::string> errorNames;  // a text the catalogue error names, when one ends it
    std::map<std::string, std::vector<int>> probes;  // per line, every address in order
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

std::string caseName(const ::testing::TestParamInfo<ScanCase>& param) {
    return param.param.name;
}

class ParallelScan : public ::testing::TestWithParam<ScanCase> {
  protected:
    // Lines A and C have devices at the first and the last address of 1 to 5, line B at 3.
    ParallelScan() {
        buses_.emplace("A", std::make_unique<test::SimulatedBus>(lineWith({1, 5})));
        buses_.emplace("B", std::make_unique<test::SimulatedBus>(lineWith({3})));
        buses_.emplace("C", std::make_unique<test::SimulatedBus>(lineWith({1, 5})));
    }

    std::string portText(const std::string& name) const {
        const auto bus = buses_.find(name);
        return bus == buses_.end() ? name : "\"" + bus->second->port() + "\"";
    }

    void load(const std::vector<Definition>& definitions) {
        std::vector<std::string> texts;
        for (const auto& d : definitions) {
            std::string ports;
            for (const auto& p : d.ports) {
                ports += (ports.empty() ? "" : ", ") + portText(p);
            }
            DefinitionKeys keys = d.changes;
            keys.emplace("identifier", d.identifier);
            keys.emplace("supportedInterfaces", "[" + ports + "]");
            keys.emplace("slaveIdRange", "[1, 5]");
            texts.push_back(definitionYaml("unused", keys));
        }
        test::writeCatalogue(dir_, texts);
        ::testing::internal::CaptureStdout();
        service_ = std::make_unique<catalogue::Catalogue>(
            std::vector<std::string>{dir_.path() + "/devices.d"},
            std::vector<std::string>{dir_.path() + "/datapoints.d/"});
        ::testing::internal::GetCapturedStdout();
    }

    Json::Value expected(const std::vector<Find>& finds) const {
        Json::Value answer;
        for (const auto& f : finds) {
            Json::Value element;
            element["connectionParams"] =
                test::simulatedConnection(buses_.at(f.line)->port(), f.identifier, f.slave);
            element["manufacturer"] = "Alpha";
            element["model"] = "B2";
            element["interface"] = buses_.at(f.line)->port();
            element["slaveId"] = f.slave;
            answer.append(element);
        }
        return answer;
    }

    test::TempDir dir_;
    std::map<std::string, std::unique_ptr<test::SimulatedBus>> buses_;
    std::unique_ptr<catalogue::Catalogue> service_;
};

TEST_P(ParallelScan, GivesTheAnswerAndTheProbesOfTheScanMadeProbeAfterProbe) {
    const ScanCase& c = GetParam();
    load(c.definitions);
    Json::Value result;
    std::optional<std::string> error;
    try {
        if (c.allModels) {
            discovery::discoverAllDevices(*service_, result);
        } else {
            discovery::discoverDevices(*service_, "M1", result);
        }
    } catch (const CatalogueError& e) {
        error = e.what();
    }
    EXPECT_EQ(result, expected(c.finds));
    ASSERT_EQ(error.has_value(), c.errorNames.has_value()) << error.value_or("no error");
    if (error) {
        EXPECT_NE(error->find(*c.errorNames), std::string::npos) << *error;
    }
    for (const auto& [name, bus] : buses_) {
        const auto probes = c.probes.find(name);
        EXPECT_EQ(probedAddresses(*bus),
                  probes == c.probes.end() ? std::vector<int>{} : probes->second)
            << "line " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Catalogues, ParallelScan,
    ::testing::Values(
        ScanCase{"DefinitionsSharingLines",
                 {{"M1", {"A", "B"}, {}}, {"M1", {"B", "C"}, {}}, {"M2", {"A"}, {}}},
                 false,
                 {{"M1", "A", 1},
                  {"M1", "A", 5},
                  {"M1", "B", 3},
                  {"M1", "B", 3},
                  {"M1", "C", 1},
                  {"M1", "C", 5}},
                 std::nullopt,
                 {{"A", range(1, 5)}, {"B", range(1, 5, 2)}, {"C", range(1, 5)}}},
        ScanCase{"KeyFailingInTheMiddle",
                 {{"M1", {"A"}, {}}, {"M1", {"B"}, {{"parity", std::nullopt}}}, {"M1", {"C"}, {}}},
                 false,
                 {{"M1", "A", 1}, {"M1", "A", 5}},
                 "definition 1 (identifier \"M1\") key \"parity\"",
                 {{"A", range(1, 5)}}},
        // The third port is not a text: the passes before it are made, none after it.
        ScanCase{"PortFailingInTheMiddleOfADefinition",
                 {{"M1", {"B", "C"}, {}}, {"M1", {"A", "[x]", "C"}, {}}},
                 false,
                 {{"M1", "B", 3}, {"M1", "C", 1}, {"M1", "C", 5}, {"M1", "A", 1}, {"M1", "A", 5}},
                 "definition 1 (identifier \"M1\") key \"supportedInterfaces\" element 1",
                 {{"A", range(1, 5)}, {"B", range(1, 5)}, {"C", range(1, 5)}}},
        ScanCase{"AllModelsWithASharedIdentifier",
                 {{"M1", {"A"}, {}}, {"M2", {"B"}, {}}, {"M1", {"C"}, {}}},
                 true,
                 {{"M1", "A", 1},
                  {"M1", "A", 5},
                  {"M1", "C", 1},
                  {"M1", "C", 5},
                  {"M2", "B", 3},
                  {"M1", "A", 1},
                  {"M1", "A", 5},
                  {"M1", "C", 1},
                  {"M1", "C", 5}},
                 std::nullopt,
                 {{"A", range(1, 5, 2)}, {"B", range(1, 5)}, {"C", range(1, 5, 2)}}}),
    caseName);

class ParallelScanLines : public ParallelScan {};

// Every line's pass starts before the first pass ends: four lines of four silent addresses take
// the time of one line, not of four.
TEST_F(ParallelScanLines, ProbeDifferentLinesAtTheSameTime) {
    buses_.emplace("D", std::make_unique<test::SimulatedBus>(lineWith({100})));
    load({{"M1", {"A", "B", "C", "D"}, {{"slaveIdRange", "[6, 9]"}}}});
    ::testing::internal::CaptureStdout();
    Json::Value result;
    discovery::discoverDevices(*service_, "M1", result);
    const auto lines = test::splitLines(::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(result.isNull());
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t n = 0; n < 4; ++n) {
        EXPECT_EQ(lines[n].rfind(text::kDiscoveryPassStarted, 0), 0u) << lines[n];
    }
}

// A scan takes at most 16 lines at once: the 17th line starts only once one of them is done.
TEST_F(ParallelScanLines, ProbeAtMostSixteenLinesAtOnce) {
    std::vector<std::string> names{"A", "B", "C"};
    for (int n = 0; n < 14; ++n) {
        names.push_back("L" + std::to_string(n));
        buses_.emplace(names.back(), std::make_unique<test::SimulatedBus>(lineWith({100})));
    }
    load({{"M1", names, {{"slaveIdRange", "[6, 7]"}}}});
    ::testing::internal::CaptureStdout();
    Json::Value result;
    discovery::discoverDevices(*service_, "M1", result);
    const auto lines = test::splitLines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 34u);
    for (std::size_t n = 0; n < 16; ++n) {
        EXPECT_EQ(lines[n].rfind(text::kDiscoveryPassStarted, 0), 0u) << lines[n];
    }
    EXPECT_EQ(lines[16].rfind(text::kDiscoveryPassEnded, 0), 0u) << lines[16];
}

}  // namespace
}  // namespace vantrel
