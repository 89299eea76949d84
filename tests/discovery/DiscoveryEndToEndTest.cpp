// The service binary against simulated lines: what a client gets back from discoverDevices and
// discoverAllDevices, and that what it gets works for getCurrentData.
#include "DiscoveryCatalogue.h"

#include "common/ConsoleText.h"
#include "support/ConsoleLines.h"
#include "support/HttpClient.h"
#include "support/Isolation.h"
#include "support/ServiceProcess.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vantrel {
namespace {

using test::DefinitionKeys;
using test::definitionYaml;

// One simulated device: `ident` in registers 0.. (what the probe reads), `serial` in registers
// 20 and 21 (what getCurrentData reads through the "ident" list); `extra` adds keys.
std::string device(int slave, const std::string& ident, const std::string& serial,
                   const std::string& extra = "") {
    // The fragment is indented to sit under the "devices:" key that line() writes. A plain string
    // takes one character per register, so "S2" at 20 fills registers 20 and 21. `extra` is
    // appended as it stands and must bring its own indentation and line break, as "    delayMs:
    // 150\n" does.
    return "  - slave: " + std::to_string(slave) + "\n    registers: {0: \"" + ident +
           "\", 20: \"" + serial + "\"}\n" + extra;
}

// Joins the entries into the simulator's description of one serial line. They are appended
// unchanged, so each must end in a line break or the next entry would run into it. The default
// rate is the one find() expects by default.
std::string line(const std::vector<std::string>& devices, int baud = 9600) {
    std::string map = "baud: " + std::to_string(baud) + "\ndevices:\n";
    for (const auto& d : devices) {
        map += d;
    }
    return map;
}

// What a find of the default definition (identifier M1, Alpha B2, 9600 8N1) at this port and
// address looks like.
Json::Value find(const std::string& port, int slave, const std::string& baud = "9600",
                 const std::string& model = "B2") {
    // Json::Value equality compares types as well as values, so slaveId has to come back as a
    // number while the rate appears as text inside the connection string. Object members compare
    // by key, so the order of the assignments below does not matter.
    Json::Value element;
    element["connectionParams"] = "modbusrtu://identifier=M1;port=" + port + ";baud=" + baud +
                                  ";parity=N;data=8;stop=1;slaveid=" + std::to_string(slave);
    element["manufacturer"] = "Alpha";
    element["model"] = model;
    element["interface"] = port;
    element["slaveId"] = slave;
    return element;
}

Json::Value array(const std::vector<Json::Value>& elements) {
    // An explicit array type keeps an empty list distinct from null. A default Json::Value is
    // null, and the two do not compare equal.
    Json::Value value(Json::arrayValue);
    for (const auto& e : elements) {
        value.append(e);
    }
    return value;
}

// Each test builds its SimulatedBus first, because the definitions need the port the bus reports,
// then calls start() and talks to the service through the static helpers. Those helpers hand back
// the whole JSON-RPC answer, so a test can look at "result" or "error" as it needs.
class DiscoveryEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override { VANTREL_REQUIRE_ISOLATION(); }

    // The catalogue has to be on disk before the process is created, since the process is pointed
    // at that directory. Waiting for the start keeps the first call of a test from arriving too
    // early.
    void start(const std::vector<std::string>& definitions) {
        test::writeCatalogue(dir_, definitions);
        service_ = std::make_unique<test::ServiceProcess>(dir_.path());
        ASSERT_TRUE(service_->waitForStart()) << "the service did not start";
    }

    // On a const answer a missing member reads as null, so comparing "result" with Json::Value()
    // needs no check for the member first.
    static Json::Value discover(const std::string& identifier = "M1") {
        Json::Value params;
        params["identifier"] = identifier;
        return test::rpcCall("discoverDevices", params);
    }
    // The identifier sent here belongs to no definition in these tests. If the service filtered by
    // it, the tests that expect finds from discoverAllDevices would get none.
    static Json::Value discoverAll() {
        Json::Value params;
        params["identifier"] = "ignored";
        return test::rpcCall("discoverAllDevices", params);
    }
    // Takes a connection string in the form a find carries, which is how the tests show that the
    // string can be used as it was returned. The rows come back as an array, and row 0 holds the
    // "serial" that device() placed at register 20.
    static Json::Value currentData(const std::string& connectionParams) {
        Json::Value params;
        params["connectionParams"] = connectionParams;
        params["block"] = 0;
        return test::rpcCall("getCurrentData", params);
    }

    // Members are destroyed in reverse order, so the process object goes before the directory it
    // was given. Keep dir_ declared ahead of service_.
    test::TempDir dir_;
    std::unique_ptr<test::ServiceProcess> service_;
};

TEST_F(DiscoveryEndToEnd, FindsTwoDevicesOfALineInAddressOrderWithWorkingConnectionStrings) {
    // Listed 7 first: the order of the finds is the order of the scan, not of the line.
    const test::SimulatedBus bus(line({device(7, "xxAByy", "S7"), device(2, "AB", "S2")}));
    // Six registers are read because device 7 holds "xxAByy": "AB" sits in registers 2 and 3, and
    // a read of two registers would see no more than "xx". Addresses without a device, such as 1
    // and 8, must simply yield nothing.
    start({definitionYaml(bus.port(), {{"slaveIdRange", "[1, 8]"}, {"matchingLength", "6"}})});
    const Json::Value answer = discover();
    // Once this holds, the strings built by find() are identical to those the service returned, so
    // the loop below can build them again instead of picking them out of the answer.
    ASSERT_EQ(answer["result"], array({find(bus.port(), 2), find(bus.port(), 7)})) << answer;
    for (const auto& [slave, serial] : {std::pair{2, "S2"}, std::pair{7, "S7"}}) {
        const Json::Value data =
            currentData(find(bus.port(), slave)["connectionParams"].asString());
        ASSERT_TRUE(data["result"].isArray()) << data;
        EXPECT_EQ(data["result"][0]["serial"], serial) << data;
    }
}

// A SunSpec-style marker read as packed text, a numeric model code as a run of register
// values (without "matchingValue"), both together, and an identification in input registers.
TEST_F(DiscoveryEndToEnd, PackedTextWordRunsAndInputRegistersIdentifyDevices) {
    // Packed text puts two characters in a register, so "SunS" fills 40000 and 40001 on devices 1
    // and 3, with the words following at 40002. Device 2 spreads the same text over 40000 to
    // 40003, one character each, which moves its words to 40004. Device 4 answers from input
    // registers.
    const test::SimulatedBus bus(line({
        "  - slave: 1\n    registers: {40000: {packedString: SunS}, 40002: [1, 66]}\n",
        "  - slave: 2\n    registers: {40000: \"SunS\", 40004: [1, 103]}\n",
        "  - slave: 3\n    registers: {40000: {packedString: SunS}, 40002: [1, 103]}\n",
        "  - slave: 4\n    inputRegisters: {40000: [1, 103]}\n",
    }));
    const std::string range = "[1, 4]";
    // "Packed" takes 1 and 3, since the text of 2 is not packed. "Code" reads six registers and
    // meets [1, 103] at offset 4 on device 2 and at offset 2 on device 3; device 1 holds [1, 66].
    // "Both" needs text and words in one read, which leaves 3. "Input" reads the other register
    // type and so reaches 4.
    start({definitionYaml(bus.port(), {{"model", "Packed"},
                                       {"slaveIdRange", range},
                                       {"matchingReg", "40000"},
                                       {"matchingLength", "4"},
                                       {"matchingEncoding", "packed"},
                                       {"matchingValue", "SunS"}}),
           definitionYaml(bus.port(), {{"model", "Code"},
                                       {"slaveIdRange", range},
                                       {"matchingReg", "40000"},
                                       {"matchingLength", "6"},
                                       {"matchingValue", std::nullopt},
                                       {"matchingWords", "[1, 103]"}}),
           definitionYaml(bus.port(), {{"model", "Both"},
                                       {"slaveIdRange", range},
                                       {"matchingReg", "40000"},
                                       {"matchingLength", "4"},
                                       {"matchingEncoding", "packed"},
                                       {"matchingValue", "SunS"},
                                       {"matchingWords", "[1, 103]"}}),
           definitionYaml(bus.port(), {{"model", "Input"},
                                       {"slaveIdRange", range},
                                       {"matchingReg", "40000"},
                                       {"matchingLength", "2"},
                                       {"matchingRegType", "input"},
                                       {"matchingValue", "\"\""},
                                       {"matchingWords", "[1, 103]"}})});
    const Json::Value answer = discover();
    const std::string port = bus.port();
    // Finds are grouped by definition in catalogue order and sorted by address within each. Device
    // 3 satisfies three definitions and is listed three times: nothing is merged across
    // definitions.
    EXPECT_EQ(answer["result"],
              array({find(port, 1, "9600", "Packed"), find(port, 3, "9600", "Packed"),
                     find(port, 2, "9600", "Code"), find(port, 3, "9600", "Code"),
                     find(port, 3, "9600", "Both"), find(port, 4, "9600", "Input")}))
        << answer;
}

// The probe that matched both common-model layouts: "SunS" and the words [103, 50] somewhere in
// 72 registers. Pinned with matchingOffset, each definition finds only the layout it was
// written for; a packed text is pinned at the high byte of its register.
TEST_F(DiscoveryEndToEnd, MatchingOffsetPinsTheMatchToOneRegisterOfTheRead) {
    // The two layouts differ by one register. The words start at offset 70 on device 1 and at
    // offset 69 on device 2. A read of 72 registers from 40000 ends at 40071, so offset 70 is the
    // last one where a pair of words still fits.
    const test::SimulatedBus bus(line({
        "  - slave: 1\n    registers: {40000: {packedString: SunS}, 40002: [1, 66], "
        "40070: [103, 50]}\n",
        "  - slave: 2\n    registers: {40000: {packedString: SunS}, 40002: [1, 65], "
        "40069: [103, 50]}\n",
    }));
    // std::nullopt leaves a key out of the definition, so one helper covers a match by words
    // alone, by words and text, and with or without a pinned offset.
    const auto definition = [&](const char* model, std::optional<std::string> offset,
                                std::optional<std::string> value) {
        return definitionYaml(bus.port(), {{"model", model},
                                           {"slaveIdRange", "[1, 2]"},
                                           {"matchingReg", "40000"},
                                           {"matchingLength", "72"},
                                           {"matchingEncoding", "packed"},
                                           {"matchingValue", std::move(value)},
                                           {"matchingWords", "[103, 50]"},
                                           {"matchingOffset", std::move(offset)}});
    };
    // The offset holds for text and words alike. "SunS" does stand at register 0 on both devices,
    // yet "TextAt0" finds nothing because [103, 50] is not there too. "TextAt1" misses on both
    // counts, and so does "TextHalfAt0": register 0 holds "Su", and "nS" begins at register 1.
    start({definition("Anywhere", std::nullopt, std::nullopt),
           definition("At70", "70", std::nullopt), definition("At69", "69", std::nullopt),
           definition("TextAt0", "0", "SunS"), definition("TextAt1", "1", "SunS"),
           definition("TextHalfAt0", "0", "nS")});
    const Json::Value answer = discover();
    const std::string port = bus.port();
    // Without an offset both layouts match. Pinned at 70 or 69, a definition finds one device, and
    // the three text definitions add nothing to the list.
    EXPECT_EQ(answer["result"],
              array({find(port, 1, "9600", "Anywhere"), find(port, 2, "9600", "Anywhere"),
                     find(port, 1, "9600", "At70"), find(port, 2, "9600", "At69")}))
        << answer;
}

// What a client gets for a device found by its SunSpec chain: every find's members, then what
// the device's common model says and its chain.
TEST_F(DiscoveryEndToEnd, SunSpecFindCarriesTheDevicesIdentificationAndModels) {
    // The chain starts at 50000 while the definition below gives no base addresses, so this also
    // shows that 50000 is among the bases tried by default. Models 1 and 160 come ahead of the two
    // asked for, so the walk has to get past them.
    const test::SimulatedBus bus(line({
        "  - slave: 3\n    sunspec:\n      base: 50000\n      models:\n"
        "        - {model: 1, points: {Mn: Vantrel, Md: VS-10K-3, Vr: \"2.0.1\", SN: X-3}}\n"
        "        - {model: 160, points: {N: 2}}\n"
        "        - {model: 103}\n        - {model: 123}\n",
    }));
    // The matching keys are removed, leaving the "sunspec" entry alone to identify the device. Its
    // models are listed in the opposite order to the chain, so the order in the definition must
    // not affect the match.
    start({definitionYaml(bus.port(), {{"matchingReg", std::nullopt},
                                       {"matchingLength", std::nullopt},
                                       {"matchingValue", std::nullopt},
                                       {"sunspec", "{models: [123, 103]}"}})});
    const Json::Value answer = discover();
    // "manufacturer" and "model" remain the definition's Alpha and B2. What the device says about
    // itself goes under separate names and does not replace them.
    Json::Value expected = find(bus.port(), 3);
    expected["deviceManufacturer"] = "Vantrel";
    expected["deviceModel"] = "VS-10K-3";
    expected["serialNumber"] = "X-3";
    expected["version"] = "2.0.1";
    // This is the device's full chain in the order it was walked, including models 1 and 160,
    // which the definition does not name.
    expected["models"] = array({1, 160, 103, 123});
    EXPECT_EQ(answer["result"], array({expected})) << answer;
}

// One value to look for and the addresses expected to match it, with "AB" at address 2 and "ZZ" at
// address 3.
struct MatchCase {
    // Becomes the end of the test's name, so it must be unique within the suite and made of
    // letters and digits.
    const char* name;
    const char* matchingValue;
    // Listed in ascending order, because the expected array is built in this order and the scan
    // reports by address.
    std::vector<int> found;
};

// GoogleTest picks this overload up by argument lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

class DiscoveryEndToEndMatch : public DiscoveryEndToEnd,
                               public ::testing::WithParamInterface<MatchCase> {};

// Addresses 1 and 4 have no device, so each case also passes over silence before and after the two
// that answer.
TEST_P(DiscoveryEndToEndMatch, ReportsTheDevicesWhoseRegisterTextHoldsTheValue) {
    const test::SimulatedBus bus(line({device(2, "AB", "S2"), device(3, "ZZ", "S3")}));
    start({definitionYaml(
        bus.port(), {{"slaveIdRange", "[1, 4]"}, {"matchingValue", GetParam().matchingValue}})});
    std::vector<Json::Value> expected;
    for (const int slave : GetParam().found) {
        expected.push_back(find(bus.port(), slave));
    }
    const Json::Value answer = discover();
    // A discovery without finds yields null rather than an empty array, so the two outcomes need
    // different expected values.
    EXPECT_EQ(answer["result"], expected.empty() ? Json::Value() : array(expected)) << answer;
}

// "B" matches because the value may stand anywhere in the text that was read. "BA" has the right
// characters in the wrong order and must not match "AB".
INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryEndToEndMatch,
                         ::testing::Values(MatchCase{"Exact", "AB", {2}},
                                           MatchCase{"Part", "B", {2}},
                                           MatchCase{"Wrong", "XY", {}},
                                           MatchCase{"Reversed", "BA", {}},
                                           MatchCase{"Empty", "\"\"", {2, 3}}),
                         [](const auto& item) { return std::string(item.param.name); });

TEST_F(DiscoveryEndToEnd, FindsADeviceOnlyAtTheRateItListensAt) {
    // The device listens at 19200 while the definition tries 9600 first. The first pass must come
    // back empty without spoiling the second.
    const test::SimulatedBus bus(line({device(2, "AB", "S2")}, 19200));
    start(
        {definitionYaml(bus.port(), {{"slaveIdRange", "[2, 2]"}, {"baudRates", "[9600, 19200]"}})});
    const Json::Value answer = discover();
    // The find has to name the rate of the pass that succeeded, since the read below opens the
    // line with it. The assertion is fatal because the next statement indexes element 0.
    ASSERT_EQ(answer["result"], array({find(bus.port(), 2, "19200")})) << answer;
    const Json::Value data = currentData(answer["result"][0]["connectionParams"].asString());
    EXPECT_EQ(data["result"][0]["serial"], "S2") << data;
}

TEST_F(DiscoveryEndToEnd, ReportsADeviceOncePerListedRateAndOncePerListedPort) {
    const test::SimulatedBus bus(line({device(2, "AB", "S2")}));
    // The quotes make the path a YAML string inside the list written below.
    const std::string port = "\"" + bus.port() + "\"";
    // Repeated entries are not folded: each listed rate or port gets a pass of its own. Two equal
    // rates on one port give two finds, and two equal ports at one rate give two more, which makes
    // four for a single device.
    start({definitionYaml(bus.port(), {{"slaveIdRange", "[2, 2]"}, {"baudRates", "[9600, 9600]"}}),
           definitionYaml(bus.port(), {{"slaveIdRange", "[2, 2]"},
                                       {"supportedInterfaces", "[" + port + ", " + port + "]"},
                                       {"model", "B3"}})});
    const Json::Value answer = discover();
    EXPECT_EQ(answer["result"],
              array({find(bus.port(), 2), find(bus.port(), 2), find(bus.port(), 2, "9600", "B3"),
                     find(bus.port(), 2, "9600", "B3")}))
        << answer;
}

TEST_F(DiscoveryEndToEnd, AllDevicesScansSharedIdentifiersOncePerBearer) {
    const test::SimulatedBus bus(line({device(2, "AB", "S2"), device(3, "CD", "S3")}));
    // The default matching value "AB" fits address 2 and "CD" fits address 3, so each definition
    // finds exactly one device and the origin of each find can be told from its model.
    start({definitionYaml(bus.port(), {{"slaveIdRange", "[2, 3]"}, {"model", "First"}}),
           definitionYaml(
               bus.port(),
               {{"slaveIdRange", "[2, 3]"}, {"model", "Second"}, {"matchingValue", "CD"}})});
    const Json::Value first = find(bus.port(), 2, "9600", "First");
    const Json::Value second = find(bus.port(), 3, "9600", "Second");
    const Json::Value answer = discoverAll();
    // Each definition starts a search for its identifier, and each search scans both bearers of
    // M1. Two searches with two finds each give four entries, repeated as a block rather than
    // sorted by definition.
    EXPECT_EQ(answer["result"], array({first, second, first, second})) << answer;
}

// Address 2 answers only after the probe has given up on it. The simulator serves one request
// at a time, so within one scan it would hold back the answer of address 3 until then as
// well, which devices of a real line do not do; so the late answer is first left waiting on
// the line, and the probe of address 3 must discard it when it connects instead of taking it
// for the answer of address 3.
TEST_F(DiscoveryEndToEnd, ALateAnswerLeftOnTheLineDoesNotHideTheNextDevice) {
    // The 150 ms delay outlasts the probe's wait for an answer. Device 3 answers without delay and
    // holds the same text, so the serials are what tells the two apart.
    const test::SimulatedBus bus(
        line({device(2, "AB", "S2", "    delayMs: 150\n"), device(3, "AB", "S3")}));
    // Separate identifiers split the work into two calls: "LATE" probes address 2 alone, and M1
    // probes address 3 alone. The test can then wait between them.
    start({definitionYaml(bus.port(), {{"slaveIdRange", "[2, 2]"}, {"identifier", "LATE"}}),
           definitionYaml(bus.port(), {{"slaveIdRange", "[3, 3]"}})});
    EXPECT_TRUE(discover("LATE")["result"].isNull());
    // The simulator's log line for the default definition's probe: function 3, two registers from
    // 0.
    const std::string late = "served slave=2 fc=03 addr=0 count=2";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The empty check has to come first, since back() on an empty list is undefined. The deadline
    // turns an answer that never goes out into a failure instead of an endless loop.
    while (bus.served().empty() || bus.served().back() != late) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the late answer never went out";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Json::Value answer = discover();
    EXPECT_EQ(answer["result"], array({find(bus.port(), 3)})) << answer;
}

// A scan takes the line for one probe at a time, so a read of a device on the same line waits
// for the probe in progress, not for the whole scan.
TEST_F(DiscoveryEndToEnd, AReadOnTheScannedLineIsServedWhileTheScanGoesOn) {
    // With two devices among forty addresses, nearly the whole scan is spent waiting on silence,
    // which leaves ample time to place a read in the middle of it.
    const test::SimulatedBus bus(line({device(2, "AB", "S2"), device(7, "AB", "S7")}));
    start({definitionYaml(bus.port(), {{"slaveIdRange", "[1, 40]"}})});
    // launch::async forces a thread of its own; a deferred call would not start until get(). The
    // future is declared after the bus and waits in its destructor, so even an early return from a
    // failed assertion lets the scan finish before the bus goes away.
    auto scan = std::async(std::launch::async, [] { return discover(); });
    const std::string probeOf2 = "served slave=2 fc=03 addr=0 count=2";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
        // One copy per turn, so that begin() and end() below belong to the same list while the
        // simulator keeps adding to its log.
        const std::vector<std::string> served = bus.served();
        // The whole log is searched, not just its last entry, because the scan may have moved on
        // between two looks.
        if (std::find(served.begin(), served.end(), probeOf2) != served.end()) {
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the scan never probed 2";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Json::Value data = currentData(find(bus.port(), 2)["connectionParams"].asString());
    EXPECT_EQ(data["result"][0]["serial"], "S2") << data;
    // 33 silent addresses are still ahead of the scan: seconds, against one probe of waiting.
    EXPECT_EQ(scan.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the read waited for the whole scan";
    // get() waits for the rest of the scan. Address 7 must still be reported, so the read in
    // between may neither end the scan nor cost it a find.
    EXPECT_EQ(scan.get()["result"], array({find(bus.port(), 2), find(bus.port(), 7)}));
}

TEST_F(DiscoveryEndToEnd, ADefinitionWithoutParityEndsTheScanKeepingEarlierFinds) {
    const test::SimulatedBus bus(line({device(2, "AB", "S2")}));
    // An empty optional removes the key altogether, which is a different case from a parity with
    // an unusable value.
    const DefinitionKeys broken{{"slaveIdRange", "[2, 2]"}, {"parity", std::nullopt}};
    // Definition 0 yields a find before definition 1 fails. The M2 definition behind them would
    // find the same device, so a second entry in the error data would show that the scan had gone
    // on.
    start({definitionYaml(bus.port(), {{"slaveIdRange", "[2, 2]"}}),
           definitionYaml(bus.port(), broken),
           definitionYaml(bus.port(), {{"slaveIdRange", "[2, 2]"}, {"identifier", "M2"}})});
    // Both calls are made before the loop body runs. They must agree, because discoverAllDevices
    // begins with the search for M1 and stops at the same definition.
    for (const Json::Value& answer : {discover(), discoverAll()}) {
        ASSERT_TRUE(answer.isMember("error")) << answer;
        // -32603 is JSON-RPC's code for an internal error.
        EXPECT_EQ(answer["error"]["code"], -32603) << answer;
        const std::string message = answer["error"]["message"].asString();
        EXPECT_NE(message.find("definition 1 (identifier \"M1\")"), std::string::npos) << message;
        EXPECT_NE(message.find("\"parity\""), std::string::npos) << message;
        // Finds made before the failure travel in the error's "data", so a client does not lose
        // them when "result" is missing.
        EXPECT_EQ(answer["error"]["data"], array({find(bus.port(), 2)})) << answer;
    }
}

TEST_F(DiscoveryEndToEnd, ADefinitionWithoutModelProbesEveryCandidateAndReportsNone) {
    const test::SimulatedBus bus(line({device(2, "AB", "S2"), device(3, "AB", "S3")}));
    // Both devices match the first definition, yet without a model nothing is reported for it. The
    // second covers address 3 alone, so the single find expected below must come from there.
    start({definitionYaml(bus.port(), {{"slaveIdRange", "[2, 3]"}, {"model", std::nullopt}}),
           definitionYaml(bus.port(), {{"slaveIdRange", "[3, 3]"}})});
    const Json::Value answer = discover();
    EXPECT_EQ(answer["result"], array({find(bus.port(), 3)})) << answer;
    // The second definition probes address 3 once more; the first probed both addresses.
    const std::vector<std::string> served = bus.served();
    const auto count = [&](const char* request) {
        return std::count(served.begin(), served.end(), std::string(request));
    };
    // The log separates "not probed" from "probed but not reported": address 2 is read once
    // although it never appears in the answer.
    EXPECT_EQ(count("served slave=2 fc=03 addr=0 count=2"), 1);
    EXPECT_EQ(count("served slave=3 fc=03 addr=0 count=2"), 2);
}

TEST_F(DiscoveryEndToEnd, ARateThatIsNotANumberFindsNothingThereAndPrintsOnlyProgress) {
    const test::SimulatedBus bus(line({device(2, "AB", "S2")}));
    // "fast" and "x9600" are not numbers, so their passes find nothing, while the quoted "9600" is
    // text that converts and works. The failing rates do not end the discovery.
    start({definitionYaml(bus.port(), {{"slaveIdRange", "[2, 2]"}, {"baudRates", "[fast]"}}),
           definitionYaml(bus.port(),
                          {{"slaveIdRange", "[2, 2]"}, {"baudRates", "[x9600, \"9600\"]"}})});
    // The lengths before the call are kept so that the start-up output can be cut off and just the
    // discovery's own lines are compared.
    const std::size_t out = service_->stdoutText().size();
    const std::size_t err = service_->stderrText().size();
    const Json::Value answer = discover();
    EXPECT_EQ(answer["result"], array({find(bus.port(), 2)})) << answer;
    // Only the start and end of each of the three passes.
    const std::vector<std::string> lines = test::splitLines(service_->stdoutText().substr(out));
    EXPECT_EQ(lines.size(), 6u) << service_->stdoutText().substr(out);
    // One pass for "fast" and two for the second definition make three. The unusable rates still
    // get their start and end lines.
    EXPECT_EQ(test::linesStartingWith(lines, text::kDiscoveryPassStarted).size(), 3u);
    EXPECT_EQ(test::linesStartingWith(lines, text::kDiscoveryPassEnded).size(), 3u);
    EXPECT_EQ(service_->stderrText().substr(err), "");
}

}  // namespace
}  // namespace vantrel
