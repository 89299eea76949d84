// setExportLimit on inverters that take a limit together with an enable register and a revert
// time, with a read-back and the outcome of every register written; and the proof that a
// catalogue and a request without any of that are answered and served exactly as before.

#include "link/ConnectionParams.h"
#include "support/HttpClient.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/writer.h>
#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {
namespace {

// The number appears again as literal text in the simulator's YAML ("slave: 1") and in the
// expected log lines ("slave=1"), so changing it here means changing those strings too.
constexpr int kSlave = 1;
constexpr const char* kIdentifier = "INV-1";

// An empty indentation makes JsonCpp write the whole document on one line. rawCall uses the result
// as the body of its HTTP request.
std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A test builds a SimulatedBus, hands startWith the datapoint list that describes the inverter on
// it, and then sends limits through call or rawCall. The service learns the bus's port from the
// connection parameters of each request, not from the files written at start.
class ExportLimitSteps : public ServiceFixture {
  protected:
    // Both files are written before start(), so the service finds the catalogue in place when it
    // comes up. The device entry and the datapoint list are tied by the name "inverter", so the
    // two calls must keep using the same one.
    void startWith(const std::string& listYaml) {
        writeDefinitions("inverters.yaml",
                         deviceListYaml({{kIdentifier, "Vantrel", "VX", "inverter"}}));
        writeDataPointList("inverter", listYaml);
        start();
    }

    // Uses the identifier that startWith puts in the device list, so the request leads to the list
    // under test.
    static std::string connection(const std::string& port) {
        return simulatedConnection(port, kIdentifier, kSlave);
    }

    // The request's "params": the connection, the limit, and whatever `extra` adds.
    static Json::Value limitParams(const SimulatedBus& bus, int value, int nominalPower,
                                   const Json::Value& extra = Json::Value()) {
        // A null `extra` becomes an empty object. Otherwise its members are copied first and the
        // three fixed ones are set afterwards, so `extra` can add members but cannot replace the
        // connection, the value or the nominal power.
        Json::Value params = extra.isNull() ? Json::Value(Json::objectValue) : extra;
        params["connectionParams"] = connection(bus.port());
        params["value"] = value;
        params["nominalPower"] = nominalPower;
        return params;
    }

    // The answer's body exactly as the service sent it.
    static std::string rawCall(const Json::Value& params) {
        // The id is fixed at 1 because the byte-for-byte comparison of the answer contains it. The
        // body is returned unparsed, which lets a test see member order, spacing and the final
        // newline that parsing would hide.
        Json::Value call;
        call["jsonrpc"] = "2.0";
        call["method"] = "setExportLimit";
        call["params"] = params;
        call["id"] = 1;
        HttpRequest request;
        request.body = compact(call);
        return httpRequest(request).body;
    }

    // For tests that compare members of the answer and not its text.
    static Json::Value call(const Json::Value& params) { return parseJson(rawCall(params)); }
};

// Every kind of block the export limit knew before enable and revert registers existed: a
// plain percent register, a register pair that refuses the write, a scale factor read first.
const char* kPlainList = R"(DataPoints:
  - start: 10
    end: 11
    fields:
      - {type: uint16, address: 10, unit: percent, gain: 0.1, mapping: {write: exportLimit}}
  - start: 100
    end: 102
    fields:
      - {type: uint32, address: 100, unit: W, gain: 1, mapping: {names: [limitW], write: exportLimit}}
  - start: 40
    end: 42
    fields:
      - {type: uint16, address: 40, unit: percent, gain: 1, scaleFactor: SF, mapping: {write: exportLimit}}
      - {type: sunssf, mapping: {names: [SF]}}
)";

// Register 41 holds 0xFFFF, which as a sunssf is -1, a factor of 0.1. The exception sits on 101,
// the second register of the pair at 100, so the write of the whole pair is refused although its
// first address has no rule.
const char* kPlainDevice = R"(devices:
  - slave: 1
    registers:
      40: [7, 0xFFFF]
    exception: {registers: [101], code: 2}
)";

// Three blocks, served in the order of the list. The limit of 57 % becomes 57 / 0.1 = 570 at
// register 10, 57 % of 5000 W = 2850 as the pair 0,2850 at 100, and 57 / 10^-1 = 570 at 40 once
// the factor has been read from 41. The factor field has no address of its own and is found right
// after the field at 40.
TEST_F(ExportLimitSteps, CatalogueAndRequestWithoutTheNewKeysAreAnsweredAndServedAsBefore) {
    SimulatedBus bus(kPlainDevice);
    startWith(kPlainList);

    // The text is compared as sent, so a member added to the default answer fails here. The middle
    // block's refused write does not show: the last block succeeds, and the answer is "successful"
    // with reason "none".
    EXPECT_EQ(rawCall(limitParams(bus, 57, 5000)),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"reason\":\"none\",\"state\":"
              "\"successful\"}}\n");
    EXPECT_EQ(bus.servedAtLeast(4), (std::vector<std::string>{
                                        "served slave=1 fc=06 addr=10 value=570",
                                        "exception slave=1 fc=10 addr=100 values=0,2850 code=2",
                                        "served slave=1 fc=03 addr=41 count=1",
                                        "served slave=1 fc=06 addr=40 value=570",
                                    }));
}

// An inverter with the limit at 40100 (tenths of a percent), an unmapped register, the enable
// at 40102 and the revert time at 40103 (and 40104 for a pair). `limitKeys`, `enable` and
// `revert` add keys to the limit entry and give the other two entries ("" leaves one out).
std::string inverterList(const std::string& limitKeys, const std::string& enable,
                         const std::string& revert) {
    // The pieces are pasted into YAML flow maps as they are, so `limitKeys` and `enable` must end
    // with a comma and a space unless they are blank, while `revert` must not end with one. The
    // second field has no address and takes up 40101, the register between the limit and the
    // enable.
    std::string yaml =
        "DataPoints:\n"
        "  - start: 40100\n"
        "    end: 40105\n"
        "    fields:\n"
        "      - {type: uint16, address: 40100, unit: percent, gain: 0.1, " +
        limitKeys + "mapping: {names: [limit], write: exportLimit}}\n" + "      - {type: uint16}\n";
    // A single space counts as present, which is how kEnable asks for an enable entry without keys
    // of its own.
    if (!enable.empty()) {
        // The default type is left out when the keys bring their own, so the entry does not get
        // two "type" keys. The case with "type: int16, enableValue: -1, " depends on this.
        const std::string type = enable.find("type:") == std::string::npos ? "type: uint16, " : "";
        yaml += "      - {" + type + "address: 40102, gain: 1, " + enable +
                "mapping: {names: [enabled], write: exportLimitEnable}}\n";
    }
    // Unlike the enable entry, this one has no defaults here: the caller gives the type and the
    // gain.
    if (!revert.empty()) {
        yaml += "      - {address: 40103, " + revert +
                ", mapping: {names: [revert], write: exportLimitRevertSeconds}}\n";
    }
    return yaml;
}

const std::string kEnable = " ";  // an enable entry with no keys of its own
// Has no trailing comma, so a case can append further keys, as in kRevert + ", defaultSeconds:
// 600".
const std::string kRevert = "type: uint16, gain: 1";

// The inverter as the simulator plays it: 100.0 % by default, in force only while enabled.
std::string inverterDevice(const std::string& extra = "", const std::string& controls = "") {
    // `controls` lands inside the "inverter" map and has to begin with a comma. `extra` follows as
    // further lines of the device, so it needs four spaces of indentation and a newline at its
    // end. The five starting values cover 40100 to 40104; the limit starts at 1000, which is 100.0
    // % in tenths.
    return "devices:\n"
           "  - slave: 1\n"
           "    registers:\n"
           "      40100: [1000, 0, 0, 0, 0]\n"
           "    inverter: {limit: 40100, enable: 40102, revert: 40103, inForce: 40110" +
           controls + "}\n" + extra;
}

// Tests compare the whole result object with this one. A "writes" member that turns up without
// "details" in the request therefore fails them, just as a wrong state or reason does.
Json::Value outcome(const std::string& state, const std::string& reason) {
    Json::Value result;
    result["state"] = state;
    result["reason"] = reason;
    return result;
}

// Builds the `extra` argument of limitParams. A null value still creates the member, which is how
// the case SecondsNull sends a "revertSeconds" that is present but null.
Json::Value member(const char* name, const Json::Value& value) {
    Json::Value params;
    params[name] = value;
    return params;
}

// The limit of 57 % is 57 / 0.1 = 570 in the register. The log proves the order of the two writes,
// and the read of 40110 proves their effect: that register shows the limit the simulated inverter
// applies, and it has to be 570 once the enable is 1.
TEST_F(ExportLimitSteps, EnableIsWrittenAfterTheLimitAndPutsItInForce) {
    SimulatedBus bus(inverterDevice());
    startWith(inverterList("", kEnable, ""));

    const Json::Value answer = call(limitParams(bus, 57, 5000));

    EXPECT_EQ(answer["result"], outcome("successful", "none")) << answer;
    EXPECT_EQ(bus.servedAtLeast(2), (std::vector<std::string>{
                                        "served slave=1 fc=06 addr=40100 value=570",
                                        "served slave=1 fc=06 addr=40102 value=1",
                                    }));
    EXPECT_EQ(bus.readBack(kSlave, 40110, 1), std::vector<uint16_t>{570});
}

// Which value the enable register gets, for a limit below, at and above 100 %.
struct EnableCase {
    // Becomes part of the test's name through the generator at the end of
    // INSTANTIATE_TEST_SUITE_P, so it must be unique in its suite and hold nothing but letters,
    // digits and underscores. The same goes for the names in the other case structs.
    const char* name;
    // Keys of the enable entry. They must end with a comma and a space, or be a single space for
    // none: an empty string would leave the entry out and the second write would be missing.
    std::string keys;
    int value;
    std::string written;  // the enable register's write in the simulator's log
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const EnableCase& c, std::ostream* os) {
    *os << c.name;
}

// Inherits the helpers of ExportLimitSteps and adds the parameter, so the parameterised tests
// drive the service in the same way as the plain ones.
class ExportLimitEnable : public ExportLimitSteps,
                          public testing::WithParamInterface<EnableCase> {};

// The nominal power is 0 because the limit register takes percent and does not need it. A case
// looks at the second write only; the first is the limit itself, whose value differs from case to
// case.
TEST_P(ExportLimitEnable, TakesTheValueForTheLimit) {
    const EnableCase& c = GetParam();
    SimulatedBus bus(inverterDevice());
    startWith(inverterList("", c.keys, ""));

    const Json::Value answer = call(limitParams(bus, c.value, 0));

    EXPECT_EQ(answer["result"], outcome("successful", "none")) << answer;
    const auto lines = bus.servedAtLeast(2);
    // This has to be an ASSERT: with fewer than two lines, lines[1] would read past the end of the
    // vector. It also rules out a third access to the bus.
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "served slave=1 fc=06 addr=40102 " + c.written);
}

// With disableAtFull, 100 and anything above it, such as 150, write the disable value; without it,
// 100 enables like any other limit. OwnValues expects the disable value 0x55, which the log prints
// as 85. An int16 enable value of -1 goes out as the word 0xFFFF, logged as 65535.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportLimitEnable,
    testing::Values(EnableCase{"BelowFull", "disableAtFull: true, ", 57, "value=1"},
                    EnableCase{"FullDisables", "disableAtFull: true, ", 100, "value=0"},
                    EnableCase{"AboveFullDisables", "disableAtFull: true, ", 150, "value=0"},
                    EnableCase{"FullWithoutDisableAtFullEnables", " ", 100, "value=1"},
                    EnableCase{"OwnValues",
                               "enableValue: 0xAA, disableValue: 0x55, "
                               "disableAtFull: true, ",
                               100, "value=85"},
                    EnableCase{"Int16MinusOne", "type: int16, enableValue: -1, ", 57,
                               "value=65535"}),
    [](const auto& item) { return std::string(item.param.name); });

// The revert time register: written before the limit, in its own type, order and gain.
struct RevertCase {
    const char* name;
    std::string revert;  // keys of the revert entry besides address and mapping
    Json::Value extra;   // request members besides the limit
    // The complete expected log, in bus order. An empty list means that nothing at all may reach
    // the bus, neither the limit nor the enable.
    std::vector<std::string> served;
    Json::Value result;
};

void PrintTo(const RevertCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportLimitRevert : public ExportLimitSteps,
                          public testing::WithParamInterface<RevertCase> {};

// The list has a plain enable entry, so a successful case ends with the limit 570 and the enable
// 1, whatever happened to the revert time before them.
TEST_P(ExportLimitRevert, IsWrittenFirst) {
    const RevertCase& c = GetParam();
    SimulatedBus bus(inverterDevice());
    startWith(inverterList("", kEnable, c.revert));

    const Json::Value answer = call(limitParams(bus, 57, 0, c.extra));

    EXPECT_EQ(answer["result"], c.result) << answer;
    EXPECT_EQ(bus.servedAtLeast(c.served.size()), c.served);
}

// 57 % in a register of tenths, 57 / 0.1 = 570. Tests that use this line must send the value 57.
const std::string kLimit570 = "served slave=1 fc=06 addr=40100 value=570";
const std::string kEnableOn = "served slave=1 fc=06 addr=40102 value=1";

// The register value is the seconds divided by the gain. 3600 s at gain 0.001 is 3600000 = 54 *
// 65536 + 61056, sent low word first as 61056,54. A requested 0 is a value of its own and wins
// over defaultSeconds; the default applies when the request has no "revertSeconds". 70 s at gain
// 0.001 is 70000, above 65535, and this is found before the first write, so the limit is not left
// in force without its revert time.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportLimitRevert,
    testing::Values(RevertCase{"RequestedSeconds",
                               kRevert,
                               member("revertSeconds", 60),
                               {"served slave=1 fc=06 addr=40103 value=60", kLimit570, kEnableOn},
                               outcome("successful", "none")},
                    RevertCase{
                        "MillisecondsInALowWordFirstPair",
                        "type: uint32, wordOrder: little, gain: 0.001",
                        member("revertSeconds", 3600),
                        {"served slave=1 fc=10 addr=40103 values=61056,54", kLimit570, kEnableOn},
                        outcome("successful", "none")},
                    RevertCase{"ZeroMeansNever",
                               kRevert + ", defaultSeconds: 600",
                               member("revertSeconds", 0),
                               {"served slave=1 fc=06 addr=40103 value=0", kLimit570, kEnableOn},
                               outcome("successful", "none")},
                    RevertCase{"DefaultSecondsWithoutRequestedOnes",
                               kRevert + ", defaultSeconds: 600",
                               Json::Value(),
                               {"served slave=1 fc=06 addr=40103 value=600", kLimit570, kEnableOn},
                               outcome("successful", "none")},
                    RevertCase{"NeitherLeavesTheRegisterAlone",
                               kRevert,
                               Json::Value(),
                               {kLimit570, kEnableOn},
                               outcome("successful", "none")},
                    RevertCase{"OutOfRangeWritesNothing",
                               "type: uint16, gain: 0.001",
                               member("revertSeconds", 70),
                               {},
                               outcome("failed",
                                       "revert time register 40103: revert time 70 s: register "
                                       "value 70000 is out of range for the register (uint16 "
                                       "takes 0 to 65535)")},
                    RevertCase{"NegativeWritesNothing",
                               kRevert,
                               member("revertSeconds", -1),
                               {},
                               outcome("failed",
                                       "revert time register 40103: revert time -1 s: register "
                                       "value -1 is out of range for the register (uint16 "
                                       "takes 0 to 65535)")}),
    [](const auto& item) { return std::string(item.param.name); });

TEST_F(ExportLimitSteps, RevertTimeForADeviceWithoutTheRegisterWritesNothing) {
    SimulatedBus bus(inverterDevice());
    startWith(inverterList("", kEnable, ""));

    // A requested 0 is refused just like 60: the presence of the member decides, not its value.
    // Without the member the same device takes the limit, as the enable test above shows.
    for (const int seconds : {60, 0}) {
        const Json::Value answer = call(limitParams(bus, 57, 0, member("revertSeconds", seconds)));

        EXPECT_EQ(answer["result"],
                  outcome("failed",
                          "export limit register 40100: the device has no revert time register "
                          "(no \"exportLimitRevertSeconds\" entry in its block), so the limit "
                          "was not written"))
            << answer;
    }
    // Checked once after both requests, since they share one bus and its log would hold a write
    // from either.
    EXPECT_TRUE(bus.served().empty()) << testing::PrintToString(bus.served());
}

// The sticky register answers the write but keeps its 1000, so the write alone looks successful
// and only the read-back shows the difference. There is no enable entry here, so the read follows
// the limit directly.
TEST_F(ExportLimitSteps, ReadBackThatDiffersFailsWithBothValues) {
    SimulatedBus bus(inverterDevice("", ", sticky: true"));
    startWith(inverterList("verify: true, ", "", ""));

    const Json::Value answer = call(limitParams(bus, 57, 0, member("details", true)));

    // The reason has no "export limit register 40100: " in front. In the failures expected in this
    // file, a register is named when the block also has an enable or revert entry, and this block
    // has neither. The entry in "writes" repeats the reason and shows the 570 that was sent.
    Json::Value expected = outcome("failed", "wrote 570, read back 1000");
    expected["writes"] = parseJson(R"([{"block":0,"address":40100,"values":[570],"state":"failed",)"
                                   R"("reason":"wrote 570, read back 1000"}])");
    EXPECT_EQ(answer["result"], expected) << answer;
    EXPECT_EQ(bus.servedAtLeast(2), (std::vector<std::string>{
                                        kLimit570,
                                        "served slave=1 fc=03 addr=40100 count=1",
                                    }));
}

// The read-back waits for the enable: the log has limit, enable, then a read of one register at
// 40100. It is the limit that is read back, and the 570 found there matches what was written.
TEST_F(ExportLimitSteps, ReadBackAfterTheEnableThatHoldsSucceeds) {
    SimulatedBus bus(inverterDevice());
    startWith(inverterList("verify: true, ", kEnable, ""));

    const Json::Value answer = call(limitParams(bus, 57, 0));

    EXPECT_EQ(answer["result"], outcome("successful", "none")) << answer;
    EXPECT_EQ(bus.servedAtLeast(3), (std::vector<std::string>{
                                        kLimit570,
                                        kEnableOn,
                                        "served slave=1 fc=03 addr=40100 count=1",
                                    }));
}

// A fault on one write of revert time, limit and enable: that write is the last one sent, and
// the outcome names it.
struct FaultCase {
    const char* name;
    // Must be 40100, 40102 or 40103. The test looks for this address in the normal sequence, and
    // one that is not there would leave the expected log without a fault.
    int faulty;          // the register that misbehaves
    // Either "exception", where the device answers with exception code 2, or "fault", which the
    // test combines with mode silent, where no answer comes and the request times out.
    std::string rule;    // the simulator's rule for it
    std::string logged;  // how the simulator logs the faulty write
    std::string reason;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportLimitFault : public ExportLimitSteps, public testing::WithParamInterface<FaultCase> {};

TEST_P(ExportLimitFault, LeavesTheLaterWritesOfTheBlockUnsent) {
    const FaultCase& c = GetParam();
    // Gives, for example, "    exception: {registers: [40103], code: 2}" as one more line of the
    // device. The four spaces put it on the level of "registers" and "inverter".
    SimulatedBus bus(inverterDevice("    " + c.rule + ": {registers: [" + std::to_string(c.faulty) +
                                    "]" + (c.rule == "exception" ? ", code: 2" : ", mode: silent") +
                                    "}\n"));
    // The limit is to be verified, yet no case expects a read: a failed write also cancels the
    // read-back, even when the limit itself was taken and just the enable failed.
    startWith(inverterList("verify: true, ", kEnable, kRevert));

    const Json::Value answer = call(limitParams(bus, 57, 0, member("revertSeconds", 60)));

    EXPECT_EQ(answer["result"], outcome("failed", c.reason)) << answer;
    std::vector<std::string> expected;
    // Walks the normal sequence of revert time, limit and enable, swaps the faulty line for the
    // way the simulator logs it, and stops there. For 40100 that leaves the served revert time
    // followed by the faulty limit. The first element is spelled out as std::string because all
    // elements of a braced list in a range-for must have one type.
    for (const std::string& line :
         {std::string("served slave=1 fc=06 addr=40103 value=60"), kLimit570, kEnableOn}) {
        if (line.find("addr=" + std::to_string(c.faulty)) != std::string::npos) {
            expected.push_back(c.logged);
            break;
        }
        expected.push_back(line);
    }
    EXPECT_EQ(bus.servedAtLeast(expected.size()), expected);
}

// The expected texts come from libmodbus itself, so the tests do not depend on the platform's
// wording of ETIMEDOUT. EMBXILADD is libmodbus's error for exception code 2, the code the
// simulator's exception rules use here.
const std::string kTimedOut = modbus_strerror(ETIMEDOUT);
const std::string kRefused = modbus_strerror(EMBXILADD);

// Each of the three writes fails once by silence and once by refusal. When the revert time fails,
// the limit is not written, so the inverter does not get a limit that it would not drop by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportLimitFault,
    testing::Values(FaultCase{"RevertSilent", 40103, "fault",
                              "fault slave=1 fc=06 addr=40103 value=60 mode=silent",
                              "revert time register 40103: " + kTimedOut},
                    FaultCase{"RevertException", 40103, "exception",
                              "exception slave=1 fc=06 addr=40103 value=60 code=2",
                              "revert time register 40103: " + kRefused},
                    FaultCase{"LimitSilent", 40100, "fault",
                              "fault slave=1 fc=06 addr=40100 value=570 mode=silent",
                              "export limit register 40100: " + kTimedOut},
                    FaultCase{"LimitException", 40100, "exception",
                              "exception slave=1 fc=06 addr=40100 value=570 code=2",
                              "export limit register 40100: " + kRefused},
                    FaultCase{"EnableSilent", 40102, "fault",
                              "fault slave=1 fc=06 addr=40102 value=1 mode=silent",
                              "enable register 40102: " + kTimedOut},
                    FaultCase{"EnableException", 40102, "exception",
                              "exception slave=1 fc=06 addr=40102 value=1 code=2",
                              "enable register 40102: " + kRefused}),
    [](const auto& item) { return std::string(item.param.name); });

// One entry per register written or attempted, in bus order, for every block.
TEST_F(ExportLimitSteps, DetailsListEveryWriteOfEveryBlock) {
    // The exception is on register 10, which belongs to the second block, so the first block's
    // three writes go through.
    SimulatedBus bus(inverterDevice("    exception: {registers: [10], code: 2}\n"));
    // The request has no "revertSeconds"; the 60 in the first entry of "writes" comes from
    // defaultSeconds.
    std::string list = inverterList("", kEnable, kRevert + ", defaultSeconds: 60");
    list +=
        "  - start: 10\n"
        "    end: 11\n"
        "    fields:\n"
        "      - {type: uint16, address: 10, unit: percent, gain: 1, mapping: {write: "
        "exportLimit}}\n";
    startWith(list);

    const Json::Value answer = call(limitParams(bus, 57, 0, member("details", true)));

    // The failure of the last block decides the state and reason of the whole answer, although the
    // three writes before it succeeded. "writes" is what tells the caller which registers were
    // changed.
    Json::Value expected = outcome("failed", kRefused);
    // "block" counts from 0 in the order of the list. "values" holds the register words as sent:
    // 570 in block 0 with gain 0.1, but 57 in block 1 with gain 1.
    expected["writes"] = parseJson(
        R"([{"block":0,"address":40103,"values":[60],"state":"successful","reason":"none"},)"
        R"( {"block":0,"address":40100,"values":[570],"state":"successful","reason":"none"},)"
        R"( {"block":0,"address":40102,"values":[1],"state":"successful","reason":"none"},)"
        R"( {"block":1,"address":10,"values":[57],"state":"failed","reason":")" +
        kRefused + R"("}])");
    EXPECT_EQ(answer["result"], expected) << answer;
}

// Block 1 has no revert register, so the request for one refuses it; block 0 is written.
TEST_F(ExportLimitSteps, DetailsShowARefusedBlockWithoutValues) {
    SimulatedBus bus(inverterDevice());
    // Block 0 gets a revert entry but no enable, so it makes two writes: the revert time and then
    // the limit.
    std::string list = inverterList("", "", kRevert);
    list +=
        "  - start: 10\n"
        "    end: 11\n"
        "    fields:\n"
        "      - {type: uint16, address: 10, unit: percent, gain: 1, mapping: {write: "
        "exportLimit}}\n";
    startWith(list);

    Json::Value extra = member("details", true);
    extra["revertSeconds"] = 5;
    const Json::Value answer = call(limitParams(bus, 57, 0, extra));

    const std::string refusal =
        "the device has no revert time register (no "
        "\"exportLimitRevertSeconds\" entry in its block), so the limit "
        "was not written";
    Json::Value expected = outcome("failed", refusal);
    // "values" is empty for the refused block because no word was sent, while "address" still
    // names its limit register. The reason is spelled out again instead of using `refusal`,
    // because its quotes have to be escaped inside the JSON text.
    expected["writes"] = parseJson(
        R"([{"block":0,"address":40103,"values":[5],"state":"successful","reason":"none"},)"
        R"( {"block":0,"address":40100,"values":[570],"state":"successful","reason":"none"},)"
        R"( {"block":1,"address":10,"values":[],"state":"failed","reason":")" +
        std::string("the device has no revert time register (no \\\"exportLimitRevertSeconds\\\" "
                    "entry in its block), so the limit was not written") +
        R"("}])");
    EXPECT_EQ(answer["result"], expected) << answer;
    // Block 1 leaves no trace on the bus. Its refusal does not hold back block 0, whose writes
    // stay in force.
    EXPECT_EQ(bus.servedAtLeast(2), (std::vector<std::string>{
                                        "served slave=1 fc=06 addr=40103 value=5",
                                        kLimit570,
                                    }));
}

// The new members are checked before anything is opened.
struct BadMember {
    const char* name;
    // Serves twice: as the member added to the request, and as text that the error message must
    // contain, so the caller learns which member was wrong.
    const char* member;
    Json::Value value;
};

void PrintTo(const BadMember& c, std::ostream* os) {
    *os << c.name;
}

class ExportLimitBadMember : public ExportLimitSteps,
                             public testing::WithParamInterface<BadMember> {};

// A malformed member is answered with a JSON-RPC error and not with a result whose state is
// "failed". -32602 is the protocol's code for invalid params. The empty log shows that the check
// comes before any traffic.
TEST_P(ExportLimitBadMember, IsAnInvalidParamsError) {
    const BadMember& c = GetParam();
    SimulatedBus bus(inverterDevice());
    startWith(inverterList("", kEnable, kRevert));

    const Json::Value answer = call(limitParams(bus, 57, 0, member(c.member, c.value)));

    EXPECT_EQ(answer["error"]["code"], -32602) << answer;
    EXPECT_NE(answer["error"]["message"].asString().find(c.member), std::string::npos) << answer;
    EXPECT_TRUE(bus.served().empty());
}

// Nothing is converted: the text "60", the number 1 for a flag and true for a number are refused.
// A null "revertSeconds" is refused too and is not taken for a missing one. The shift needs
// Json::Int64, since 1 << 40 does not fit an int.
INSTANTIATE_TEST_SUITE_P(Cases, ExportLimitBadMember,
                         testing::Values(BadMember{"SecondsAsText", "revertSeconds", "60"},
                                         BadMember{"SecondsFraction", "revertSeconds", 1.5},
                                         BadMember{"SecondsBeyond32Bits", "revertSeconds",
                                                   Json::Int64(1) << 40},
                                         BadMember{"SecondsTrue", "revertSeconds", true},
                                         BadMember{"SecondsNull", "revertSeconds", Json::Value()},
                                         BadMember{"DetailsNumber", "details", 1},
                                         BadMember{"DetailsText", "details", "true"}),
                         [](const auto& item) { return std::string(item.param.name); });

}  // namespace
}  // namespace vantrel::test
