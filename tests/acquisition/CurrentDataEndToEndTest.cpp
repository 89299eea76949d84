/*
 * Drives the service end to end: a test writes device definitions and datapoint lists, usually
 * sets up a simulated Modbus line, starts the service and sends it getCurrentData requests over
 * RPC. The JSON answers are compared with values worked out by hand from the register maps, while
 * the lines logged by the bus and the console show which reads took place. Lists and definitions
 * are written before startService(), which also sets the console baseline, so it must run before
 * the first request. Several tests end with an ordinary request on the same line, to prove that
 * the earlier failure left it usable.
 */
#include "common/ConsoleText.h"
#include "support/ConsoleLines.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace vantrel::test {
namespace {

// "end" is exclusive: block 0 covers registers 100 to 109, and its fields fill them exactly (1 + 1
// + 2 + 6 = 10). Fields without an address follow one another from "start". The sumint16 field
// names its own registers and does not move that position, so l1 still reads register 300. The
// first field of block 1 has no mapping: it takes up register 200 but puts nothing in the answer.
const char* const kMeterList = R"(
DataPoints:
  - start: 100
    end: 110
    fields:
      - type: uint16
        gain: 0.1
        mapping: {names: [voltage]}
      - type: int16
        gain: 1
        mapping: {names: [current]}
      - type: uint32
        gain: 1
        mapping: {names: [energy, energyTotal]}
      - type: string
        quantity: 6
        mapping: {names: [serial]}
  - start: 200
    end: 202
    fields:
      - type: uint16
      - type: uint16
        gain: 2
        mapping: {names: [status]}
  - start: 300
    end: 303
    fields:
      - type: sumint16
        address: [300, 301, 302]
        gain: 1
        mapping: {names: [total]}
      - type: uint16
        gain: 1
        mapping: {names: [l1]}
      - type: uint16
        gain: 1
        mapping: {names: [l2]}
      - type: uint16
        gain: 1
        mapping: {names: [l3]}
)";

// The registers behind kMeterList; "extra" adds rules to the device.
std::string meterMap(const std::string& extra = "") {
    // Each key under "registers" is the address of the first value in its row, so 21 sits in
    // register 201. The text in "extra" lands inside the slave 2 entry, so it must be indented by
    // four spaces and end with a newline.
    return "devices:\n"
           "  - slave: 2\n"
           "    registers:\n"
           "      100: [123, 0xFFFF, 1, 2, 83, 79, 76, 0xE9, 0, 0x4158]\n"
           "      200: [7, 21]\n"
           "      300: [10, 20, 30]\n" +
           extra;
}

const char* const kBlock0 = R"({"voltage": 12.300000190734863, "current": -1.0,
    "energy": 65538.0, "energyTotal": 65538.0, "serial": "SOL\u00e9\u0000X"})";
// Register 201 holds 21 and the gain is 2. The ".0" matters: JsonCpp compares types as well as
// numbers, so an integer 42 would not equal this value.
const char* const kBlock1 = R"({"status": 42.0})";
// The total is 10 + 20 + 30 from registers 300 to 302, which l1, l2 and l3 then read again one by
// one.
const char* const kBlock2 = R"({"total": 60.0, "l1": 10.0, "l2": 20.0, "l3": 30.0})";

// Builds the expected "result": one object for each block that was read, in block order, with no
// placeholder for a block that failed.
Json::Value array(const std::vector<const char*>& objects) {
    Json::Value all(Json::arrayValue);
    for (const char* object : objects) {
        all.append(parseJson(object));
    }
    return all;
}

// The fixed slaveid=2 has to match the slave number in the simulated maps. The baud rate is text
// so that a test can pass values that are not numbers.
std::string connection(const std::string& port, const std::string& identifier = "VM-3PH",
                       const std::string& baud = "9600") {
    return "modbusrtu://identifier=" + identifier + ";port=" + port + ";baud=" + baud +
           ";parity=N;data=8;stop=1;slaveid=2";
}

// Without a value in "block" the parameter is left out of the request altogether, which is a
// different case from sending null or 0.
Json::Value currentData(const std::string& connectionParams, std::optional<int> block) {
    Json::Value params;
    params["connectionParams"] = connectionParams;
    if (block) {
        params["block"] = *block;
    }
    return rpcCall("getCurrentData", params);
}

// Lines written after the first `from`.
std::vector<std::string> after(const std::vector<std::string>& lines, std::size_t from) {
    // The clamp keeps the start iterator within the vector: with 3 lines and a "from" of 5 the
    // result is empty, where an unclamped offset would be undefined behaviour.
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
}

class CurrentDataTest : public ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A skip in the base SetUp() only returns from that function, so this one has to check for
        // it and stop before it writes any files.
        if (IsSkipped()) {
            return;
        }
        // The two identifiers differ only in letter case and lead to different lists, so a lookup
        // that ignored case would show up as wrong values.
        writeDefinitions("meters.yaml", deviceListYaml({{"VM-3PH", "Vantrel", "Meter", "meter"},
                                                        {"vm-3ph", "Vantrel", "Lower", "other"}}));
        writeDataPointList("meter", kMeterList);
        writeDataPointList("other", minimalDataPointListYaml());
    }

    // Starts the service and remembers how many console lines the start-up wrote.
    void startService() {
        // The counts are taken after start() returns, so start-up output does not disturb the
        // tests that expect no new console lines at all.
        start();
        stdoutAtStart_ = service().stdoutLines().size();
        stderrAtStart_ = service().stderrLines().size();
    }
    std::vector<std::string> newStdout() { return after(service().stdoutLines(), stdoutAtStart_); }
    std::vector<std::string> newStderr() { return after(service().stderrLines(), stderrAtStart_); }

  private:
    // Both baselines stay 0 until startService() sets them; a test that called start() directly
    // would see the start-up lines as new ones.
    std::size_t stdoutAtStart_ = 0;
    std::size_t stderrAtStart_ = 0;
};

TEST_F(CurrentDataTest, AllBlocksReadOneRequestEach) {
    const SimulatedBus bus(meterMap());
    startService();
    // Block -1 asks for every block of the list. The bus log below proves one request per block,
    // each with a count of "end" minus "start", such as 110 - 100 = 10.
    const Json::Value answer = currentData(connection(bus.port()), -1);
    EXPECT_EQ(answer["result"], array({kBlock0, kBlock1, kBlock2})) << answer;
    EXPECT_LINES(bus.servedAtLeast(3),
                 {"served slave=2 fc=03 addr=100 count=10", "served slave=2 fc=03 addr=200 count=2",
                  "served slave=2 fc=03 addr=300 count=3"});
    EXPECT_LINES(newStdout(), {});
    EXPECT_LINES(newStderr(), {});
}

TEST_F(CurrentDataTest, OneBlock) {
    const SimulatedBus bus(meterMap());
    startService();
    const Json::Value answer = currentData(connection(bus.port()), 2);
    EXPECT_EQ(answer["result"], array({kBlock2})) << answer;
    EXPECT_LINES(bus.servedAtLeast(1), {"served slave=2 fc=03 addr=300 count=3"});
}

TEST_F(CurrentDataTest, MissingBlockReadsTheFirstBlock) {
    const SimulatedBus bus(meterMap());
    startService();
    const Json::Value answer = currentData(connection(bus.port()), std::nullopt);
    EXPECT_EQ(answer["result"], array({kBlock0})) << answer;
}

TEST_F(CurrentDataTest, FailingBlockIsSkipped) {
    // The rule names only register 201, yet the whole of block 1 is lost, because registers 200
    // and 201 are fetched in a single request. The result then has two entries, so a position in
    // it is not a block number.
    const SimulatedBus bus(meterMap("    exception: {registers: [201], code: 2}\n"));
    startService();
    const Json::Value answer = currentData(connection(bus.port()), -1);
    EXPECT_EQ(answer["result"], array({kBlock0, kBlock2})) << answer;
    EXPECT_LINES(bus.servedAtLeast(3), {"served slave=2 fc=03 addr=100 count=10",
                                        "exception slave=2 fc=03 addr=200 count=2 code=2",
                                        "served slave=2 fc=03 addr=300 count=3"});
}

TEST_F(CurrentDataTest, UnansweredOnlyBlockGivesNullAndNoLine) {
    const SimulatedBus bus(meterMap("    fault: {mode: silent, registers: [100]}\n"));
    startService();
    const Json::Value answer = currentData(connection(bus.port()), 0);
    // Reading a missing member of a const Json::Value also gives null, so isMember() is needed to
    // tell an explicit null result from an error answer that has no "result".
    EXPECT_TRUE(answer.isMember("result")) << answer;
    EXPECT_TRUE(answer["result"].isNull()) << answer;
    EXPECT_LINES(newStdout(), {});
    EXPECT_LINES(newStderr(), {});
    // The late answer of the failed read must not pass for the next one.
    EXPECT_EQ(currentData(connection(bus.port()), 1)["result"], array({kBlock1}));
}

TEST_F(CurrentDataTest, MissingPortGivesNullAndConnectionFailed) {
    startService();
    const Json::Value answer = currentData(connection(workDir() + "/no-such-tty"), -1);
    EXPECT_TRUE(answer.isMember("result")) << answer;
    EXPECT_TRUE(answer["result"].isNull()) << answer;
    // The link comes first: an unknown identifier is not even looked up.
    const Json::Value unknown = currentData(connection(workDir() + "/no-such-tty", "NOPE"), -1);
    EXPECT_TRUE(unknown.isMember("result")) << unknown;
    EXPECT_TRUE(unknown["result"].isNull()) << unknown;
    // The text after the prefix is the system's message for a path that does not exist. Two
    // requests were sent, so the line is expected twice.
    const std::string failed = std::string(text::kConnectionFailed) + "No such file or directory";
    EXPECT_LINES(newStdout(), {failed, failed});
    EXPECT_LINES(newStderr(), {});
}

TEST_F(CurrentDataTest, UnknownIdentifierIsAnInvalidParamsError) {
    const SimulatedBus bus(meterMap());
    startService();
    // Identifiers are compared byte for byte: "Vm-3ph" matches neither definition.
    const Json::Value answer = currentData(connection(bus.port(), "Vm-3ph"), -1);
    // -32602 is the JSON-RPC code for invalid params. The message must quote the identifier just
    // as it was sent, and the bus log must stay empty because no register may be read for an
    // unknown device.
    EXPECT_EQ(answer["error"]["code"], -32602) << answer;
    EXPECT_NE(answer["error"]["message"].asString().find("\"Vm-3ph\""), std::string::npos)
        << answer;
    EXPECT_FALSE(answer.isMember("result"));
    EXPECT_LINES(newStderr(), {std::string(text::kUnknownIdentifier) + "Vm-3ph"});
    EXPECT_TRUE(bus.servedAtLeast(0).empty());
    // The link was released: the line is free for the next request.
    EXPECT_EQ(currentData(connection(bus.port()), 1)["result"], array({kBlock1}));
}

TEST_F(CurrentDataTest, IdentifierCaseSelectsItsOwnDefinition) {
    // Only register 0 is given a value here. The "other" list reads it as "value", while the
    // "meter" list would ask for registers from 100 on, so 77 shows which list was chosen.
    const SimulatedBus bus("devices:\n  - slave: 2\n    registers:\n      0: [77]\n");
    startService();
    const Json::Value answer = currentData(connection(bus.port(), "vm-3ph"), 0);
    EXPECT_EQ(answer["result"], array({R"({"value": 77.0})"})) << answer;
}

// One rejected request: each entry of messageParts must occur somewhere in the error message, so
// the rest of the wording can change without breaking the test.
struct RequestErrorCase {
    const char* name;
    std::string baud;
    int block;
    int code;
    std::vector<std::string> messageParts;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside the
// struct. Without it, a failing case would be printed as raw bytes.
void PrintTo(const RequestErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class CurrentDataErrors : public CurrentDataTest,
                          public testing::WithParamInterface<RequestErrorCase> {};

TEST_P(CurrentDataErrors, AnswersTheErrorAndReadsNothing) {
    const SimulatedBus bus(meterMap());
    startService();
    const RequestErrorCase& c = GetParam();
    const Json::Value answer = currentData(connection(bus.port(), "VM-3PH", c.baud), c.block);
    EXPECT_EQ(answer["error"]["code"], c.code) << answer;
    for (const auto& part : c.messageParts) {
        EXPECT_NE(answer["error"]["message"].asString().find(part), std::string::npos)
            << part << " in " << answer;
    }
    EXPECT_TRUE(bus.servedAtLeast(0).empty());
    // A correct request on the same port must succeed straight after the rejected one, so the
    // error path may not keep the line occupied.
    EXPECT_EQ(currentData(connection(bus.port()), 2)["result"], array({kBlock2}));
}

// The block cases sit just outside the accepted values: with three blocks 0 to 2 are valid and -1
// means all, which makes 3 and -2 the nearest wrong numbers. The long baud value is numeric but
// does not fit in 32 bits, and the empty one has no text to quote, so only the parameter name is
// checked.
INSTANTIATE_TEST_SUITE_P(
    Requests, CurrentDataErrors,
    testing::Values(
        RequestErrorCase{"BaudNotANumber", "fast", 0, -32602, {"\"baud\"", "\"fast\""}},
        RequestErrorCase{"EmptyBaud", "", 0, -32602, {"\"baud\""}},
        RequestErrorCase{"BaudOutOfRange", "99999999999", 0, -32602, {"\"baud\"", "99999999999"}},
        RequestErrorCase{"BlockPastTheEnd", "9600", 3, -32602, {"block 3", "has 3 blocks"}},
        RequestErrorCase{"NegativeBlock", "9600", -2, -32602, {"block -2", "has 3 blocks"}}),
    [](const testing::TestParamInfo<RequestErrorCase>& item) {
        // The name becomes part of the test's name, so it must be unique within the suite and hold
        // only letters, digits and underscores.
        return std::string(item.param.name);
    });

// Catalogue entries that the request cannot read end it with the internal error, naming the
// list and block; the values read before stay in the error's data.
struct BrokenListCase {
    const char* name;
    std::string list;
    std::vector<std::string> messageParts;
    // Holds "null" when the request failed before any block was read, otherwise an array of the
    // blocks read up to then.
    const char* data;  // JSON of the error's "data"
};

void PrintTo(const BrokenListCase& c, std::ostream* os) {
    *os << c.name;
}

class BrokenLists : public CurrentDataTest, public testing::WithParamInterface<BrokenListCase> {};

TEST_P(BrokenLists, AnswerTheInternalErrorAndKeepServing) {
    writeDataPointList("broken", GetParam().list);
    // This adds a second definitions file beside meters.yaml. Both must be in force, since the
    // last check of the test asks for VM-3PH again.
    writeDefinitions("broken.yaml", deviceListYaml({{"BROKEN", "Vantrel", "Broken", "broken"}}));
    const SimulatedBus bus(meterMap());
    startService();
    const Json::Value answer = currentData(connection(bus.port(), "BROKEN"), -1);
    // -32603 is the JSON-RPC internal error: the request itself is valid here, and the fault lies
    // in the list it leads to.
    EXPECT_EQ(answer["error"]["code"], -32603) << answer;
    for (const auto& part : GetParam().messageParts) {
        EXPECT_NE(answer["error"]["message"].asString().find(part), std::string::npos)
            << part << " in " << answer;
    }
    EXPECT_EQ(answer["error"]["data"], parseJson(GetParam().data)) << answer;
    EXPECT_EQ(currentData(connection(bus.port()), 1)["result"], array({kBlock1}));
}

// StartNotAnInteger is the case with partial data: block 0 reads register 200, which holds 7,
// before "1e2" in block 1 ends the request, so the data is [{"a": 7.0}]. The other cases fail in
// their first block or before it, which leaves nothing to report.
INSTANTIATE_TEST_SUITE_P(
    Lists, BrokenLists,
    testing::Values(
        BrokenListCase{
            "NoDataPoints", "Other: []\n", {"datapoint list \"broken\"", "DataPoints"}, "null"},
        BrokenListCase{"StartNotAnInteger",
                       "DataPoints:\n"
                       "  - {start: 200, end: 202, fields: [{type: uint16, gain: 1, mapping: "
                       "{names: [a]}}]}\n"
                       "  - {start: 1e2, end: 110, fields: []}\n",
                       {"datapoint list \"broken\" block 1", "\"start\""},
                       R"([{"a": 7.0}])"},
        BrokenListCase{"GainNotANumber",
                       "DataPoints:\n"
                       "  - {start: 200, end: 202, fields: [{type: uint16, gain: x, mapping: "
                       "{names: [a]}}]}\n",
                       {"datapoint list \"broken\" block 0 field 0", "\"gain\""},
                       "null"},
        BrokenListCase{"BlockWithoutFields",
                       "DataPoints:\n  - {start: 200, end: 202}\n",
                       {"datapoint list \"broken\" block 0", "\"fields\""},
                       "null"}),
    [](const testing::TestParamInfo<BrokenListCase>& item) {
        return std::string(item.param.name);
    });

TEST_F(CurrentDataTest, BlocksThatCannotBeReadInOneRequestAreReported) {
    // Block 2 sits exactly on the limit of 125 registers that Modbus sets for one read. Its
    // unmapped string takes up registers 0 to 123, so "last" falls on register 124, the final one
    // of the request. The blocks around it are empty (10 to 10), one register too long (126) and
    // reversed (20 to 5).
    writeDataPointList("limits", R"(
DataPoints:
  - {start: 10, end: 10, fields: []}
  - {start: 0, end: 126, fields: []}
  - start: 0
    end: 125
    fields:
      - {type: string, quantity: 124}
      - {type: uint16, gain: 1, mapping: {names: [last]}}
  - {start: 20, end: 5, fields: []}
)");
    writeDefinitions("limits.yaml", deviceListYaml({{"LIMITS", "Vantrel", "Limits", "limits"}}));
    const SimulatedBus bus("devices:\n  - slave: 2\n    registers:\n      124: [9]\n");
    startService();
    const Json::Value answer = currentData(connection(bus.port(), "LIMITS"), -1);
    EXPECT_EQ(answer["result"], array({R"({"last": 9.0})"})) << answer;
    EXPECT_LINES(bus.servedAtLeast(1), {"served slave=2 fc=03 addr=0 count=125"});
    const std::string prefix = std::string(text::kInvalidBlock) + "datapoint list \"limits\" ";
    // Unusable blocks do not end the request: each gets its own line, in list order, and the bus
    // sees only the one read for block 2.
    EXPECT_LINES(newStderr(),
                 {prefix + "block 0 (start 10, end 10): \"end\" is not greater than \"start\"",
                  prefix + "block 1 (start 0, end 126): it holds more than 125 registers",
                  prefix + "block 3 (start 20, end 5): \"end\" is not greater than \"start\""});
}

// A DIN-rail meter's float32 values in input registers (one low word first), an inverter's
// int16 value whose scale factor register comes after it, a sentinel, and a block whose
// register type is neither holding nor input.
TEST_F(CurrentDataTest, InputRegistersScaleFactorsAndSentinels) {
    // The power field names W_SF, which lies three registers further on, so the scaling depends on
    // a value decoded later in the same block. The registers there are power in 40083, energy in
    // 40084 and 40085, and W_SF in 40086.
    writeDataPointList("formats", R"(
DataPoints:
  - start: 0
    end: 6
    registerType: input
    fields:
      - {type: float32, mapping: {names: [voltage]}}
      - {type: float32, wordOrder: little, mapping: {names: [current]}}
      - {type: float32, mapping: {names: [absent]}}
  - start: 40083
    end: 40087
    fields:
      - {type: int16, gain: 1, scaleFactor: W_SF, mapping: {names: [power]}}
      - {type: acc32, invalidValue: 0xFFFFFFFF, mapping: {names: [energy]}}
      - {type: sunssf, mapping: {names: [W_SF]}}
  - start: 0
    end: 2
    registerType: coil
    fields:
      - {type: uint16, gain: 1, mapping: {names: [never]}}
)");
    writeDefinitions("formats.yaml",
                     deviceListYaml({{"FORMATS", "Vantrel", "Formats", "formats"}}));
    // Holding registers 0 and 1 hold 1 and 2 on purpose: a read from the wrong table, or a coil
    // block treated as holding, would show up as a wrong value. The words 0x7FC0 and 0 form a
    // float NaN, which JSON cannot carry as a number.
    const SimulatedBus bus(R"(
devices:
  - slave: 2
    registers:
      0: [1, 2]
      40083: [2345, 0xFFFF, 0xFFFF, 0xFFFF]
    inputRegisters:
      0: {float32: 230.1}
      2: {float32: 5.25, wordOrder: little}
      4: [0x7FC0, 0]
)");
    startService();
    const Json::Value answer = currentData(connection(bus.port(), "FORMATS"), -1);
    // W_SF is 0xFFFF, which is -1 as a signed value, so power is 2345 * 10^-1 = 234.5. Energy
    // equals its invalidValue and becomes null, as the NaN does, but both names stay in the
    // answer.
    EXPECT_EQ(answer["result"],
              array({R"({"voltage": 230.10000610351562, "current": 5.25, "absent": null})",
                     R"({"power": 234.5, "energy": null, "W_SF": -1.0})"}))
        << answer;
    EXPECT_LINES(bus.servedAtLeast(2), {"served slave=2 fc=04 addr=0 count=6",
                                        "served slave=2 fc=03 addr=40083 count=4"});
    EXPECT_LINES(newStderr(), {std::string(text::kInvalidBlock) +
                               "datapoint list \"formats\" block 2: \"registerType\" is \"coil\", "
                               "neither holding nor input"});
}

// Frames of concurrent requests must never mix on the line: every answer holds the values of
// the block it asked for.
TEST_F(CurrentDataTest, ConcurrentRequestsOnOneLineAllReadTheirOwnBlock) {
    const SimulatedBus bus(meterMap());
    startService();
    constexpr int kRequests = 20;
    const std::vector<const char*> blocks{kBlock0, kBlock1, kBlock2};
    // The vector has its full size before the threads start, so each thread writes only its own
    // element and no lock is needed.
    std::vector<Json::Value> answers(kRequests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
        // The index is captured by value because the loop changes i while the threads run;
        // everything else outlives the threads and is captured by reference.
        threads.emplace_back([&, i] { answers[i] = currentData(connection(bus.port()), i % 3); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(answers[i]["result"], array({blocks[i % 3]})) << i << ": " << answers[i];
    }
    // The count must be exactly 20, so a request that was repeated or sent twice fails the test
    // even if all the values are right.
    EXPECT_EQ(bus.servedAtLeast(kRequests).size(), static_cast<std::size_t>(kRequests));
    EXPECT_LINES(newStderr(), {});  // also where a sanitizer would report
}

// Every device answers late; requests on different lines that waited for each other could not
// finish before the sum of those delays.
TEST_F(CurrentDataTest, RequestsToDifferentLinesRunInParallel) {
    constexpr int kLines = 20;
    constexpr int kDelayMs = 300;  // within the library's default response timeout of 0.5 s
    std::vector<std::unique_ptr<SimulatedBus>> buses;
    for (int i = 0; i < kLines; ++i) {
        // Each line serves its own number, 1000 + i in register 0, so an answer that came from
        // another line would be noticed.
        buses.push_back(std::make_unique<SimulatedBus>(
            "devices:\n  - slave: 2\n    delayMs: " + std::to_string(kDelayMs) +
            "\n    registers:\n      0: [" + std::to_string(1000 + i) + "]\n"));
    }
    startService();
    std::vector<Json::Value> answers(kLines);
    std::vector<std::thread> threads;
    // The clock starts once the buses and the service are up, so their start-up time does not
    // count against the limit.
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) {
        threads.emplace_back(
            [&, i] { answers[i] = currentData(connection(buses[i]->port(), "vm-3ph"), 0); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    for (int i = 0; i < kLines; ++i) {
        const std::string value = "{\"value\": " + std::to_string(1000 + i) + ".0}";
        EXPECT_EQ(answers[i]["result"], array({value.c_str()})) << i << ": " << answers[i];
    }
    // One after another the requests would need at least 20 * 300 ms = 6 s. The limit proves some
    // overlap and leaves slow machines plenty of room.
    EXPECT_LT(elapsed, std::chrono::milliseconds(kLines * kDelayMs));
    EXPECT_LINES(newStderr(), {});
}

// What a request without details answers, and what details add: the same values, and one
// error naming the device for each block that was not read (-1: the link did not open).
struct DetailsCase {
    const char* name;
    std::string deviceRules;  // added to the meter's map
    bool missingPort;
    int block;
    std::vector<const char*> values;                  // the blocks read; none: null
    std::vector<std::pair<int, const char*>> errors;  // block, reason after "slave 2 on <port>: "
};

void PrintTo(const DetailsCase& c, std::ostream* os) {
    *os << c.name;
}

class CurrentDataDetails : public CurrentDataTest,
                           public testing::WithParamInterface<DetailsCase> {};

TEST_P(CurrentDataDetails, ExplainEveryBlockNotReadAndKeepTheValues) {
    const DetailsCase& c = GetParam();
    const SimulatedBus bus(meterMap(c.deviceRules));
    startService();
    // The simulated bus exists even in the missing-port cases; only the path in the request
    // differs, and the same path must come back in the error.
    const std::string port = c.missingPort ? workDir() + "/no-such-tty" : bus.port();
    Json::Value params;
    params["connectionParams"] = connection(port);
    params["block"] = c.block;
    const Json::Value plain = rpcCall("getCurrentData", params);
    params["details"] = false;
    const Json::Value detailsOff = rpcCall("getCurrentData", params);
    params["details"] = true;
    const Json::Value detailed = rpcCall("getCurrentData", params);

    // With no block read the expected value is null, not an empty array.
    const Json::Value values = c.values.empty() ? Json::Value() : array(c.values);
    EXPECT_EQ(plain["result"], values) << plain;
    EXPECT_TRUE(plain.isMember("result")) << plain;
    // The complete answers are compared, so an explicit false must behave just like leaving the
    // parameter out.
    EXPECT_EQ(detailsOff, plain);
    Json::Value expected(Json::objectValue);
    expected["values"] = values;
    // Set to an array up front so that a request without errors is expected to answer [] and not
    // null.
    expected["errors"] = Json::Value(Json::arrayValue);
    for (const auto& [block, reason] : c.errors) {
        Json::Value error;
        error["block"] = block;
        error["port"] = port;
        error["slave"] = 2;
        error["reason"] = "slave 2 on " + port + ": " + reason;
        expected["errors"].append(error);
    }
    EXPECT_EQ(detailed["result"], expected) << detailed;
    // The console says the same for each of the three.
    const auto failed = linesStartingWith(newStdout(), text::kConnectionFailed);
    // The three requests each try to open the link once, so a missing port gives three lines.
    // Blocks that fail on the wire leave stderr empty, unlike blocks whose definition is unusable.
    EXPECT_EQ(failed.size(), c.missingPort ? 3u : 0u);
    EXPECT_LINES(newStderr(), {});
}

// A link that does not open gives a single error with block -1, whether all blocks or just block 1
// were asked for. Read failures carry the real block number and the range from the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurrentDataDetails,
    testing::Values(
        DetailsCase{"AllRead", "", false, -1, {kBlock0, kBlock1, kBlock2}, {}},
        DetailsCase{"MissingPort",
                    "",
                    true,
                    -1,
                    {},
                    {{-1, "Connection failed: No such file or directory"}}},
        DetailsCase{"MissingPortForOneBlock",
                    "",
                    true,
                    1,
                    {},
                    {{-1, "Connection failed: No such file or directory"}}},
        DetailsCase{"SilentSlave",
                    "    fault: {mode: silent, registers: [100]}\n",
                    false,
                    0,
                    {},
                    {{0,
                      "Register block not read: datapoint list \"meter\" block 0 (start 100, "
                      "end 110): Connection timed out"}}},
        DetailsCase{"OneBlockFailsAmongBlocksThatRead",
                    "    exception: {registers: [201], code: 2}\n",
                    false,
                    -1,
                    {kBlock0, kBlock2},
                    {{1,
                      "Register block not read: datapoint list \"meter\" block 1 (start 200, "
                      "end 202): Illegal data address"}}}),
    [](const testing::TestParamInfo<DetailsCase>& item) { return std::string(item.param.name); });

TEST_F(CurrentDataTest, DetailsNameBlocksThatCannotBeReadInOneRequest) {
    // The first block has an empty range and the second a valid range but an unusable register
    // type, so the two are rejected for different reasons.
    writeDataPointList("limits",
                       "DataPoints:\n  - {start: 10, end: 10, fields: []}\n"
                       "  - {start: 0, end: 1, registerType: coil, fields: []}\n");
    writeDefinitions("limits.yaml", deviceListYaml({{"LIMITS", "Vantrel", "Limits", "limits"}}));
    const SimulatedBus bus(meterMap());
    startService();
    Json::Value params;
    params["connectionParams"] = connection(bus.port(), "LIMITS");
    params["block"] = -1;
    params["details"] = true;
    const Json::Value answer = rpcCall("getCurrentData", params);
    const std::string device = "slave 2 on " + bus.port() + ": ";
    const auto& errors = answer["result"]["errors"];
    // This has to stop the test on a mismatch, because the checks below index both entries.
    ASSERT_EQ(errors.size(), 2u) << answer;
    // The reason is the console line with the device put in front, so the two texts have to stay
    // identical and in the same order.
    EXPECT_EQ(errors[0]["reason"], device + newStderr().at(0)) << answer;
    EXPECT_EQ(errors[1]["reason"], device + newStderr().at(1)) << answer;
    EXPECT_TRUE(answer["result"]["values"].isNull()) << answer;
}

}  // namespace
}  // namespace vantrel::test
