/*
 * Runs the service against simulated Modbus devices and checks setExportLimit from the JSON-RPC
 * call down to the registers. A test typically builds a SimulatedBus from a YAML device map,
 * passes a datapoint list to startWith(), which starts the service, and then sends a request whose
 * connection parameters hold the bus's port. It compares the answer, the requests the simulator
 * logged, the registers left behind and the service's console lines. The parameterised suites
 * derive from the ExportLimit fixture and run one such sequence over a table of cases. Two things
 * depend on timing: requestErrors() counts from the end of startWith(), and the simulator's log
 * has to be waited for when writes are expected.
 */
#include "link/ConnectionParams.h"
#include "support/ConsoleLines.h"
#include "support/HttpClient.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/writer.h>
#include <limits.h>
#include <modbus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {
namespace {

// The device maps and the expected log lines spell this address out as 1, so a change here alone
// would make them disagree.
constexpr int kSlave = 1;
constexpr const char* kIdentifier = "INV-1";
// Error messages quote this name, and the tests that check them spell it out as "inverter".
constexpr const char* kListName = "inverter";

// One device at slave 1 with some registers preset to a value no test writes, so a register
// that was written can be told from one that was left alone.
std::string deviceMap(const std::string& extra = "") {
    // `extra` lands right after the registers, so it needs four spaces of indentation to be read
    // as a further key of the device, as in "    silent: true\n".
    return "baud: 9600\n"
           "devices:\n"
           "  - slave: 1\n"
           "    registers:\n"
           "      10: [7, 7, 7, 7]\n"
           "      20: [7, 7]\n"
           "      100: [7, 7]\n" +
           extra;
}

// A field entry marked for the export limit (or, with another `write`, not).
std::string limitField(int address, const std::string& type, const std::string& unit,
                       const std::string& gain, const std::string& write = "exportLimit") {
    // The values are pasted in unquoted, so a caller can pass any YAML scalar: .inf and .nan as
    // gains, or a mark that brings its own quotes. The six spaces of indentation fit the `fields:`
    // list that block() opens.
    return "      - type: " + type + "\n" +                        //
           "        address: " + std::to_string(address) + "\n" +  //
           "        unit: " + unit + "\n" +                        //
           "        gain: " + gain + "\n" +                        //
           "        mapping:\n" +                                  //
           "          write: " + write + "\n";
}

// A block whose fields are the given entries, after one plain decoded field.
std::string block(const std::string& fields) {
    // The plain field takes index 0, so the first limit entry is "field 1" in messages. Limit
    // entries carry their own address and are written there, even though 10 or 100 lies outside
    // the block's 0 to 2. With an empty `fields` the block has no limit register at all.
    return "  - start: 0\n"
           "    end: 2\n"
           "    fields:\n"
           "      - type: uint16\n"
           "        gain: 1\n"
           "        mapping:\n"
           "          names: [power]\n" +
           fields;
}

// The order of the vector is the order in which the blocks are written, and it gives the block
// numbers, counted from 0, that messages and the "writes" details show.
std::string dataPoints(const std::vector<std::string>& blocks) {
    std::string yaml = "DataPoints:\n";
    for (const auto& b : blocks) {
        yaml += b;
    }
    return yaml;
}

// Function code 06 writes one register and 10, which is hexadecimal, writes several; reads (03)
// are dropped. The code is looked for anywhere in the line, so a write that the device refused is
// kept too. The order of the log is preserved, which the two-block test relies on.
std::vector<std::string> writesIn(const std::vector<std::string>& served) {
    std::vector<std::string> writes;
    for (const auto& line : served) {
        if (line.find("fc=06") != std::string::npos || line.find("fc=10") != std::string::npos) {
            writes.push_back(line);
        }
    }
    return writes;
}

class ExportLimit : public ServiceFixture {
  protected:
    // Writes the catalogue (one definition naming the list) and starts the service.
    void startWith(const std::string& listYaml) {
        writeDefinitions("inverters.yaml",
                         deviceListYaml({{kIdentifier, "Vantrel", "VX", kListName}}));
        writeDataPointList(kListName, listYaml);
        start();
        // Must come after start(): lines already there by now are the ones requestErrors() leaves
        // out.
        startupErrors_ = service().stderrLines().size();
    }

    // What the service wrote to standard error after its start-up (which may warn about the
    // catalogue).
    std::vector<std::string> requestErrors() {
        const auto lines = service().stderrLines();
        // The std::min keeps the start of the range inside the vector should there be fewer lines
        // than were counted at start-up.
        return std::vector<std::string>(lines.begin() + std::min(startupErrors_, lines.size()),
                                        lines.end());
    }

    // The baud rate is text so that a test can send one that is no number. The defaults, 9600 baud
    // with 8 data bits, no parity and one stop bit, go with the "baud: 9600" of deviceMap().
    static std::string connection(const std::string& port,
                                  const std::string& identifier = kIdentifier,
                                  const std::string& baud = "9600") {
        ConnectionParams params;
        params.identifier = identifier;
        params.port = port;
        params.baud = baud;
        params.parity = 'N';
        params.data = 8;
        params.stop = '1';
        params.slaveid = kSlave;
        return formatConnectionParams(params);
    }

    // The whole JSON-RPC answer.
    Json::Value setExportLimit(const std::string& connectionParams, int value, int nominalPower) {
        // The envelope is kept because the tests must tell a null result from a missing one, and
        // because failures are read from "error" with its code, message and data.
        Json::Value params;
        params["connectionParams"] = connectionParams;
        params["value"] = value;
        params["nominalPower"] = nominalPower;
        return rpcCall("setExportLimit", params);
    }

    // Comparing with == covers the whole object, so a result with an additional member such as
    // "writes" does not match. Tests that ask for details add that member to this value.
    static Json::Value outcome(const std::string& state, const std::string& reason) {
        Json::Value result;
        result["state"] = state;
        result["reason"] = reason;
        return result;
    }

    // The simulator logs a request just after its answer went out, so the log may trail the
    // service's reply by a moment.
    static std::vector<std::string> waitForWrites(const SimulatedBus& bus, std::size_t count) {
        // Returns as soon as `count` writes are logged, or after 10 seconds with whatever is
        // there, so that the caller's comparison reports what is missing. It does not linger for
        // surplus writes; tests that expect none call writesIn() directly.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::string> writes = writesIn(bus.served());
        while (writes.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            writes = writesIn(bus.served());
        }
        return writes;
    }

    // No descriptor of the service refers to the serial line once the request is answered.
    void expectPortReleased(const SimulatedBus& bus) {
        // The links under /proc/<pid>/fd hold resolved paths, so the port's path must be resolved
        // as well or a symbolic link would never compare equal. The ASSERT leaves only this
        // helper; the calling test goes on.
        char resolved[PATH_MAX];
        ASSERT_NE(realpath(bus.port().c_str(), resolved), nullptr);
        const std::string line = resolved;
        const std::string fds = "/proc/" + std::to_string(service().pid()) + "/fd";
        for (const auto& entry : std::filesystem::directory_iterator(fds)) {
            // A descriptor may be closed between the listing and this call. The overload with an
            // error code then returns an empty path, which differs from the line, instead of
            // throwing.
            std::error_code error;
            const auto target = std::filesystem::read_symlink(entry.path(), error);
            EXPECT_NE(target.string(), line) << "descriptor " << entry.path().filename();
        }
    }

  private:
    // Number of standard error lines that were present when start-up finished.
    std::size_t startupErrors_ = 0;
};

TEST_F(ExportLimit, WritesOneRegisterForUint16) {
    SimulatedBus bus(deviceMap());
    startWith(dataPoints({block(limitField(10, "uint16", "percent", "0.1"))}));

    // The percentage is divided by the gain: 57 / 0.1 = 570. The nominal power of 5000 plays no
    // part for the unit percent. Register 11 must still hold its preset 7, which shows that just
    // one register was written.
    const Json::Value answer = setExportLimit(connection(bus.port()), 57, 5000);

    EXPECT_EQ(answer["result"], outcome("successful", "none")) << answer;
    EXPECT_EQ(waitForWrites(bus, 1),
              std::vector<std::string>{"served slave=1 fc=06 addr=10 value=570"});
    EXPECT_EQ(bus.readBack(kSlave, 10, 2), (std::vector<uint16_t>{570, 7}));
    expectPortReleased(bus);
}

TEST_F(ExportLimit, WritesTheWholeUint32ValueIntoTwoRegistersHighWordFirst) {
    SimulatedBus bus(deviceMap());
    startWith(dataPoints({block(limitField(100, "uint32", "W", "1"))}));

    // For the unit W the value is a share of the nominal power: 100 % of 100000 W is 100000, or 1
    // * 65536 + 34464. So register 100 gets 1 and register 101 gets 34464; a value cut to 16 bits
    // would lose the 1.
    const Json::Value answer = setExportLimit(connection(bus.port()), 100, 100000);

    EXPECT_EQ(answer["result"], outcome("successful", "none")) << answer;
    EXPECT_EQ(waitForWrites(bus, 1),
              std::vector<std::string>{"served slave=1 fc=10 addr=100 values=1,34464"});
    EXPECT_EQ(bus.readBack(kSlave, 100, 2), (std::vector<uint16_t>{1, 34464}));
    expectPortReleased(bus);
}

// Both blocks are written in order, and the result shows the last write, whichever failed.
struct TwoBlockCase {
    const char* name;
    int firstAddress;
    int secondAddress;
    bool lastSucceeds;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the case type. Without it a failing case would be printed as raw bytes.
void PrintTo(const TwoBlockCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportLimitTwoBlocks : public ExportLimit,
                             public testing::WithParamInterface<TwoBlockCase> {};

TEST_P(ExportLimitTwoBlocks, WritesOneEntryPerBlockAndReportsTheLast) {
    const TwoBlockCase& c = GetParam();
    // Register 11 refuses writes with "illegal data address".
    SimulatedBus bus(deviceMap("    exception: {registers: [11], code: 2}\n"));
    // With gain 1 both blocks should send 57. Register 11 is the refusing one, so the two cases
    // differ only in whether the refusal comes first or last.
    startWith(dataPoints({block(limitField(c.firstAddress, "uint16", "percent", "1")),
                          block(limitField(c.secondAddress, "uint16", "percent", "1"))}));

    const Json::Value answer = setExportLimit(connection(bus.port()), 57, 0);

    // Modbus exception code 2 reaches libmodbus callers as EMBXILADD. Taking the text from
    // modbus_strerror() keeps the test free of the library's wording.
    const Json::Value expected = c.lastSucceeds ? outcome("successful", "none")
                                                : outcome("failed", modbus_strerror(EMBXILADD));
    EXPECT_EQ(answer["result"], expected) << answer;
    // The text starts at "slave=1" because the word before it differs: an accepted request is
    // logged as "served", a refused one as "exception".
    const std::string first = "slave=1 fc=06 addr=" + std::to_string(c.firstAddress) + " value=57";
    const std::string second =
        "slave=1 fc=06 addr=" + std::to_string(c.secondAddress) + " value=57";
    const auto lines = waitForWrites(bus, 2);
    // Has to stop the test here, since lines[0] and lines[1] are read next. Two lines in the
    // failure_then_success case also show that a refused first write does not keep the second
    // block from being written.
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(first), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(second), std::string::npos) << lines[1];
    expectPortReleased(bus);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportLimitTwoBlocks,
                         testing::Values(TwoBlockCase{"failure_then_success", 11, 20, true},
                                         TwoBlockCase{"success_then_failure", 20, 11, false}),
                         [](const auto& item) { return std::string(item.param.name); });

// Both entries are valid and writable, so only their order decides. Register 12 keeping its 7
// shows that the second one was passed over without an error.
TEST_F(ExportLimit, WritesOnlyTheFirstMarkedEntryOfABlock) {
    SimulatedBus bus(deviceMap());
    startWith(dataPoints({block(limitField(10, "uint16", "percent", "1") +
                                limitField(12, "uint16", "percent", "1"))}));

    const Json::Value answer = setExportLimit(connection(bus.port()), 57, 0);

    EXPECT_EQ(answer["result"], outcome("successful", "none")) << answer;
    EXPECT_EQ(waitForWrites(bus, 1),
              std::vector<std::string>{"served slave=1 fc=06 addr=10 value=57"});
    EXPECT_EQ(bus.readBack(kSlave, 10, 4), (std::vector<uint16_t>{57, 7, 7, 7}));
}

TEST_F(ExportLimit, MarkIsCaseSensitive) {
    SimulatedBus bus(deviceMap());
    // The first two marks differ from "exportLimit" in case alone. The third has a trailing space,
    // and needs its quotes because YAML drops trailing spaces from a plain scalar.
    startWith(dataPoints({block(limitField(10, "uint16", "percent", "1", "ExportLimit") +
                                limitField(12, "uint16", "percent", "1", "exportlimit") +
                                limitField(13, "uint16", "percent", "1", "\"exportLimit \""))}));

    const Json::Value answer = setExportLimit(connection(bus.port()), 57, 0);

    // Without a marked entry the answer is a null result, not an error. A failed connection gives
    // null too, so the check for "Connection failed: " is what tells the two apart.
    EXPECT_TRUE(answer.isMember("result")) << answer;
    EXPECT_TRUE(answer["result"].isNull()) << answer;
    EXPECT_TRUE(linesStartingWith(service().stdoutLines(), "Connection failed: ").empty());
    expectPortReleased(bus);
    EXPECT_EQ(bus.readBack(kSlave, 10, 4), (std::vector<uint16_t>{7, 7, 7, 7}));
    EXPECT_TRUE(writesIn(bus.served()).empty()) << testing::PrintToString(bus.served());
    // The link is opened before the list is scanned, so a missing port is still reported.
    setExportLimit(connection(workDir() + "/no-such-tty"), 57, 0);
    EXPECT_EQ(linesStartingWith(service().stdoutLines(), "Connection failed: ").size(), 1u);
}

TEST_F(ExportLimit, MissingValueAndNominalPowerWriteZero) {
    SimulatedBus bus(deviceMap());
    startWith(dataPoints({block(limitField(10, "uint16", "W", "1"))}));

    // Goes through rpcCall() because setExportLimit() fills in both members. Absent ones count as
    // 0, and 0 % of 0 W is a value that is really written: register 10 changes from 7 to 0.
    Json::Value params;
    params["connectionParams"] = connection(bus.port());
    const Json::Value answer = rpcCall("setExportLimit", params);

    EXPECT_EQ(answer["result"], outcome("successful", "none")) << answer;
    EXPECT_EQ(bus.readBack(kSlave, 10, 1), std::vector<uint16_t>{0});
}

TEST_F(ExportLimit, DeviceThatDoesNotAnswerFailsWithTheTimeoutAfterTwoSeconds) {
    SimulatedBus bus(deviceMap("    silent: true\n"));
    startWith(dataPoints({block(limitField(10, "uint16", "percent", "1"))}));

    const auto begin = std::chrono::steady_clock::now();
    const Json::Value answer = setExportLimit(connection(bus.port()), 57, 0);
    // This includes the RPC round trip, so only a lower bound is checked and a slow machine cannot
    // fail it. The bound of 1900 ms allows 100 ms for timer differences and is still well above
    // 0.5 s.
    const auto waited = std::chrono::steady_clock::now() - begin;

    EXPECT_EQ(answer["result"], outcome("failed", modbus_strerror(ETIMEDOUT))) << answer;
    // The write waits for the 2 s response timeout, not the library's default of 0.5 s.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    expectPortReleased(bus);
}

TEST_F(ExportLimit, PortThatCannotBeOpenedPrintsOneLineAndLeavesTheResultNull) {
    startWith(dataPoints({block(limitField(10, "uint16", "percent", "1"))}));
    const std::string missing = workDir() + "/no-such-tty";

    // The unknown identifier must give the same outcome as the known one. That pins the order of
    // the steps: the port is opened before the identifier is looked up, or the second round would
    // end in an invalid-params error and a line on standard error.
    for (const std::string& identifier : {std::string(kIdentifier), std::string("UNKNOWN")}) {
        // The service's output accumulates over both rounds, so the count is taken anew and must
        // grow by exactly one.
        const auto before = linesStartingWith(service().stdoutLines(), "Connection failed: ");
        const Json::Value answer = setExportLimit(connection(missing, identifier), 57, 0);

        EXPECT_TRUE(answer.isMember("result")) << identifier << ": " << answer;
        EXPECT_TRUE(answer["result"].isNull()) << identifier << ": " << answer;
        const auto after = linesStartingWith(service().stdoutLines(), "Connection failed: ");
        ASSERT_EQ(after.size(), before.size() + 1) << identifier;
        EXPECT_EQ(after.back(), std::string("Connection failed: ") + std::strerror(ENOENT));
    }
    EXPECT_TRUE(requestErrors().empty()) << testing::PrintToString(requestErrors());
}

TEST_F(ExportLimit, UnknownIdentifierIsAnInvalidParamsError) {
    SimulatedBus bus(deviceMap());
    startWith(dataPoints({block(limitField(10, "uint16", "percent", "1"))}));

    // The port exists here, so the request gets past opening it and fails at the lookup. The line
    // must be released on this path as well. -32602 is JSON-RPC's code for invalid params.
    const Json::Value answer = setExportLimit(connection(bus.port(), "INV-2"), 57, 0);

    EXPECT_EQ(answer["error"]["code"], -32602) << answer;
    EXPECT_EQ(requestErrors(),
              std::vector<std::string>{"Unable to find device with identifier: INV-2"});
    expectPortReleased(bus);
    EXPECT_TRUE(writesIn(bus.served()).empty());
}

TEST_F(ExportLimit, UnconvertibleBaudIsAnInvalidParamsError) {
    SimulatedBus bus(deviceMap());
    startWith(dataPoints({block(limitField(10, "uint16", "percent", "1"))}));

    const Json::Value answer = setExportLimit(connection(bus.port(), kIdentifier, "fast"), 57, 0);

    // The message has to name both the parameter and the text that could not be converted.
    EXPECT_EQ(answer["error"]["code"], -32602) << answer;
    EXPECT_NE(answer["error"]["message"].asString().find("baud"), std::string::npos) << answer;
    EXPECT_NE(answer["error"]["message"].asString().find("fast"), std::string::npos) << answer;
}

// Refusals that send nothing to the device: what the result and standard error say.
struct RefusalCase {
    const char* name;
    const char* type;
    const char* unit;
    const char* gain;
    int value;
    int nominalPower;
    // True where the result is JSON null instead of a failed outcome; reasonPart is then not
    // looked at.
    bool resultNull;
    const char* reasonPart;  // when not null: the reason holds this
    const char* stderrLine;  // "" for none
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportLimitRefusal : public ExportLimit, public testing::WithParamInterface<RefusalCase> {};

TEST_P(ExportLimitRefusal, SendsNothing) {
    const RefusalCase& c = GetParam();
    SimulatedBus bus(deviceMap());
    // The same register 10 is used throughout, so the 7 read back below shows that a refused value
    // never reached the device.
    startWith(dataPoints({block(limitField(10, c.type, c.unit, c.gain))}));

    const Json::Value answer = setExportLimit(connection(bus.port()), c.value, c.nominalPower);

    ASSERT_TRUE(answer.isMember("result")) << answer;
    const Json::Value& result = answer["result"];
    if (c.resultNull) {
        EXPECT_TRUE(result.isNull()) << answer;
    } else {
        EXPECT_EQ(result["state"], "failed") << answer;
        EXPECT_NE(result["reason"].asString().find(c.reasonPart), std::string::npos) << answer;
    }
    const auto errors = requestErrors();
    // An empty stderrLine means that nothing may be printed; otherwise exactly that one line is
    // expected.
    if (std::string(c.stderrLine).empty()) {
        EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
    } else {
        EXPECT_EQ(errors, std::vector<std::string>{c.stderrLine});
    }
    EXPECT_EQ(bus.readBack(kSlave, 10, 1), std::vector<uint16_t>{7});
    EXPECT_TRUE(writesIn(bus.served()).empty()) << testing::PrintToString(bus.served());
    expectPortReleased(bus);
}

// Each numeric case misses the register in its own way. 100 % of 65536 W is 65536, one more than a
// uint16 holds. A gain of 0 makes the quotient infinite, and a gain of .nan makes it not a number.
// An infinite gain is refused as well, although 57 divided by it would be 0. An unknown unit gives
// a failed outcome, while an unknown type leaves the result null; both print a line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportLimitRefusal,
    testing::Values(RefusalCase{"negative_percent", "uint16", "percent", "1", -1, 0, false,
                                "register value -1 is out of range for the register", ""},
                    RefusalCase{"all_of_65536_watts_in_uint16", "uint16", "W", "1", 100, 65536,
                                false, "register value 65536 is out of range for the register", ""},
                    RefusalCase{"gain_zero", "uint16", "percent", "0", 57, 0, false,
                                "out of range for the register", ""},
                    RefusalCase{"gain_infinite", "uint16", "percent", ".inf", 57, 0, false,
                                "out of range for the register", ""},
                    RefusalCase{"gain_not_a_number", "uint32", "W", ".nan", 57, 100, false,
                                "out of range for the register", ""},
                    RefusalCase{"unknown_unit", "uint16", "kW", "1", 57, 100, false, "\"kW\"",
                                "Unknown unit: kW"},
                    RefusalCase{"unknown_type", "int16", "percent", "1", 57, 0, true, "",
                                "Unknown type: int16"}),
    [](const auto& item) { return std::string(item.param.name); });

// The newer register formats, written and read back from the simulator. The block starts at
// 40 and holds the limit at 40 (one or two registers) and a scale factor register after it.
struct FormatWriteCase {
    const char* name;
    std::string field;      // keys of the limit entry besides address, mapping and sunssf
    // Pasted in as YAML after "40: ", so it may also hold further lines that add keys to the
    // device, as the ScaleFactorReadFails case does for its exception.
    std::string registers;  // the device's registers from 40 on
    int value;
    int nominalPower;
    std::vector<std::string> served;  // every request, reads included
    std::vector<uint16_t> readBack;   // registers from 40 on afterwards
    Json::Value result;
};

void PrintTo(const FormatWriteCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives the same object as ExportLimit::outcome(), which is a protected member and so out of reach
// for the case table at namespace scope.
Json::Value stateAndReason(const std::string& state, const std::string& reason) {
    Json::Value result;
    result["state"] = state;
    result["reason"] = reason;
    return result;
}

// The limit entry is a flow mapping, so `field` must be comma-separated "key: value" pairs without
// a comma at the end. The sunssf entry states no address; behind a one-register limit at 40 it
// falls on 41, the address kRead expects.
std::string formatList(const std::string& field) {
    return "DataPoints:\n"
           "  - start: 40\n"
           "    end: 43\n"
           "    fields:\n"
           "      - {address: 40, mapping: {write: exportLimit}, " +
           field +
           "}\n"
           "      - {type: sunssf, mapping: {names: [Limit_SF]}}\n";
}

class ExportLimitFormats : public ExportLimit,
                           public testing::WithParamInterface<FormatWriteCase> {};

TEST_P(ExportLimitFormats, WritesTheRegistersInTheFieldsFormat) {
    const FormatWriteCase& c = GetParam();
    SimulatedBus bus("devices:\n  - slave: 1\n    registers:\n      40: " + c.registers + "\n");
    startWith(formatList(c.field));
    const Json::Value answer = setExportLimit(connection(bus.port()), c.value, c.nominalPower);
    EXPECT_EQ(answer["result"], c.result) << answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Counts every logged request, unlike waitForWrites(), because the expected list also holds
    // reads and refused requests. If one is missing, the loop ends at the deadline and the
    // comparison below fails.
    while (bus.served().size() < c.served.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(bus.served(), c.served);
    // The length comes from the expected list, so a case can leave registers out.
    // ScaleFactorReadFails checks 40 alone, as 41 is set to answer with an exception.
    EXPECT_EQ(bus.readBack(kSlave, 40, static_cast<int>(c.readBack.size())), c.readBack);
    expectPortReleased(bus);
}

const std::string kInt32 = "type: int32, unit: W, gain: 1";
// The scale factor is a signed power of ten: 0xFFFE is -2, so 57 % is written as 57 / 0.01 = 5700.
// The value 0x8000 marks a scale factor as not available; the limit then fails after the read, and
// register 40 keeps its 7.
const std::string kScaled = "type: uint16, unit: percent, gain: 1, scaleFactor: Limit_SF";
const std::string kRead = "served slave=1 fc=03 addr=41 count=1";

// 100000 is 0x000186A0. High word first that is 1, 34464; low word first 34464, 1; with the bytes
// swapped as well, 0xA086, 0x0100, logged as 41094, 256. For float32, 1 / 4 = 0.25 is 0x3E800000,
// so the words are 0x3E80 and 0, where an integer conversion would have given 0. 57 % of 5000 W is
// 2850, or 0x45322000. The trailing 7 in the 32-bit cases shows that register 42 was not touched.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportLimitFormats,
    testing::Values(FormatWriteCase{"Int32",
                                    kInt32,
                                    "[7, 7, 7]",
                                    100,
                                    100000,
                                    {"served slave=1 fc=10 addr=40 values=1,34464"},
                                    {1, 34464, 7},
                                    stateAndReason("successful", "none")},
                    FormatWriteCase{"Int32LowWordFirstBytesSwapped",
                                    kInt32 + ", wordOrder: little, byteOrder: little",
                                    "[7, 7, 7]",
                                    100,
                                    100000,
                                    {"served slave=1 fc=10 addr=40 values=41094,256"},
                                    {0xA086, 0x0100, 7},
                                    stateAndReason("successful", "none")},
                    FormatWriteCase{"Uint32LowWordFirst",
                                    "type: uint32, unit: W, gain: 1, wordOrder: little",
                                    "[7, 7, 7]",
                                    100,
                                    100000,
                                    {"served slave=1 fc=10 addr=40 values=34464,1"},
                                    {34464, 1, 7},
                                    stateAndReason("successful", "none")},
                    FormatWriteCase{"Float32NotTruncated",
                                    "type: float32, unit: percent, gain: 4",
                                    "[7, 7, 7]",
                                    1,
                                    0,
                                    {"served slave=1 fc=10 addr=40 values=16000,0"},
                                    {0x3E80, 0, 7},
                                    stateAndReason("successful", "none")},
                    FormatWriteCase{"Float32Watts",
                                    "type: float32, unit: W, gain: 1",
                                    "[7, 7, 7]",
                                    57,
                                    5000,
                                    {"served slave=1 fc=10 addr=40 values=17714,8192"},
                                    {0x4532, 0x2000, 7},
                                    stateAndReason("successful", "none")},
                    FormatWriteCase{"ScaleFactorReadFirst",
                                    kScaled,
                                    "[7, 0xFFFE, 7]",
                                    57,
                                    0,
                                    {kRead, "served slave=1 fc=06 addr=40 value=5700"},
                                    {5700, 0xFFFE, 7},
                                    stateAndReason("successful", "none")},
                    FormatWriteCase{"ScaleFactorNotAvailable",
                                    kScaled,
                                    "[7, 0x8000, 7]",
                                    57,
                                    0,
                                    {kRead},
                                    {7, 0x8000, 7},
                                    stateAndReason("failed",
                                                   "scale factor \"Limit_SF\" is not available "
                                                   "(register 41 holds 32768)")},
                    FormatWriteCase{
                        "ScaleFactorReadFails",
                        "type: uint16, unit: percent, gain: 1, scaleFactor: Limit_SF",
                        "{sunssf: [0, 0, 0]}\n    exception: {registers: [41], code: 2}",
                        57,
                        0,
                        {"exception slave=1 fc=03 addr=41 count=1 code=2"},
                        {0},
                        stateAndReason("failed",
                                       std::string("scale factor \"Limit_SF\" not read: ") +
                                           modbus_strerror(EMBXILADD))}),
    [](const auto& item) { return std::string(item.param.name); });

// Requests on several lines at once, and several on each line: every write gets through and
// each line ends with one of the values written to it.
TEST_F(ExportLimit, ConcurrentRequestsAllSucceed) {
    constexpr int kLines = 3;
    constexpr int kPerLine = 4;
    std::vector<std::unique_ptr<SimulatedBus>> buses;
    for (int line = 0; line < kLines; ++line) {
        buses.push_back(std::make_unique<SimulatedBus>(deviceMap()));
    }
    // Two blocks make each request write twice, to register 10 and then to 100 and 101, which
    // leaves room for requests on the same line to mix.
    startWith(dataPoints({block(limitField(10, "uint16", "percent", "1")),
                          block(limitField(100, "uint32", "W", "0.1"))}));

    // Sized before the threads start: each one assigns its own element, so no lock is needed and
    // nothing is reallocated under them.
    std::vector<Json::Value> answers(kLines * kPerLine);
    std::vector<std::thread> clients;
    for (int i = 0; i < kLines * kPerLine; ++i) {
        clients.emplace_back([&, i] {
            answers[i] = setExportLimit(connection(buses[i % kLines]->port()), i, 1000);
        });
    }
    for (auto& client : clients) {
        client.join();
    }

    for (int i = 0; i < kLines * kPerLine; ++i) {
        EXPECT_EQ(answers[i]["result"], outcome("successful", "none")) << i << ": " << answers[i];
    }
    for (int line = 0; line < kLines; ++line) {
        const uint16_t percent = buses[line]->readBack(kSlave, 10, 1).front();
        EXPECT_EQ(percent % kLines, line);
        // value percent of 1000 W at 0.1 W per unit: 100 units per percent.
        EXPECT_EQ(buses[line]->readBack(kSlave, 100, 2),
                  (std::vector<uint16_t>{0, uint16_t(percent * 100)}));
        expectPortReleased(*buses[line]);
    }
    // Nothing on standard error: no console line, and no sanitizer report from the service.
    EXPECT_TRUE(requestErrors().empty()) << testing::PrintToString(requestErrors());
}

// The write made before the unreadable entry is not hidden: the error carries its outcome.
TEST_F(ExportLimit, MarkedEntryWithoutGainIsAnInternalErrorNamingTheList) {
    SimulatedBus bus(deviceMap());
    // The first block is complete and writes 57 to register 20. The second, block 1 when counting
    // from 0, has no gain, and this comes to light only when its turn comes.
    startWith(dataPoints({block(limitField(20, "uint16", "percent", "1")),
                          block("      - type: uint16\n"
                                "        address: 10\n"
                                "        unit: percent\n"
                                "        mapping: {write: exportLimit}\n")}));

    const Json::Value answer = setExportLimit(connection(bus.port()), 57, 0);

    // -32603 is JSON-RPC's internal error: the list is at fault here, not the parameters the
    // client sent.
    EXPECT_EQ(answer["error"]["code"], -32603) << answer;
    const std::string message = answer["error"]["message"].asString();
    EXPECT_NE(message.find("datapoint list \"inverter\" block 1"), std::string::npos) << message;
    EXPECT_NE(message.find("\"gain\""), std::string::npos) << message;
    EXPECT_EQ(answer["error"]["data"], outcome("successful", "none")) << answer;
    expectPortReleased(bus);
    EXPECT_EQ(waitForWrites(bus, 1),
              std::vector<std::string>{"served slave=1 fc=06 addr=20 value=57"});
}

TEST_F(ExportLimit, AddressOutsideTheRegisterSpaceIsAnInternalError) {
    SimulatedBus bus(deviceMap());
    // 65546 is 65536 + 10, so an address cut to 16 bits would hit register 10. That is why
    // register 10 is read back and must still hold 7.
    startWith(dataPoints({block(limitField(65546, "uint16", "percent", "1"))}));

    const Json::Value answer = setExportLimit(connection(bus.port()), 57, 0);

    EXPECT_EQ(answer["error"]["code"], -32603) << answer;
    EXPECT_NE(answer["error"]["message"].asString().find("\"address\""), std::string::npos)
        << answer;
    EXPECT_EQ(bus.readBack(kSlave, 10, 1), std::vector<uint16_t>{7});
    EXPECT_TRUE(writesIn(bus.served()).empty());
}

// Requests that write nothing: null as always, and with details a failure whose reason names
// the device. Both ask the same, so the console shows the same lines for each.
struct NothingWrittenCase {
    const char* name;
    bool missingPort;
    // Empty for a device without any limit field.
    std::string limitEntries;  // the block's entries after its plain field
    const char* reason;        // after "slave 1 on <port>: "
    const char* stderrLine;    // "" for none
};

void PrintTo(const NothingWrittenCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportLimitNothingWritten : public ExportLimit,
                                  public testing::WithParamInterface<NothingWrittenCase> {};

TEST_P(ExportLimitNothingWritten, IsNullWithoutDetailsAndExplainedWithThem) {
    const NothingWrittenCase& c = GetParam();
    SimulatedBus bus(deviceMap());
    startWith(dataPoints({block(c.limitEntries)}));
    const std::string port = c.missingPort ? workDir() + "/no-such-tty" : bus.port();
    Json::Value params;
    params["connectionParams"] = connection(port);
    params["value"] = 57;
    params["nominalPower"] = 5000;
    // The same request is sent three times: without "details", with false and with true. The first
    // two must give equal answers, so false is the same as leaving it out.
    const Json::Value plain = rpcCall("setExportLimit", params);
    params["details"] = false;
    const Json::Value detailsOff = rpcCall("setExportLimit", params);
    params["details"] = true;
    const Json::Value detailed = rpcCall("setExportLimit", params);

    EXPECT_TRUE(plain.isMember("result") && plain["result"].isNull()) << plain;
    EXPECT_EQ(detailsOff, plain);
    Json::Value expected = outcome("failed", "slave 1 on " + port + ": " + c.reason);
    // An explicit empty array, because jsoncpp does not treat null and an empty array as equal.
    expected["writes"] = Json::Value(Json::arrayValue);
    EXPECT_EQ(detailed["result"], expected) << detailed;
    const auto connectFailures = linesStartingWith(service().stdoutLines(), "Connection failed: ");
    // Three requests each try the port once, so three lines are expected, and none when the port
    // exists.
    EXPECT_EQ(connectFailures.size(), c.missingPort ? 3u : 0u);
    // Likewise for standard error: the case's line once per request, or an empty list when
    // stderrLine is "".
    const std::vector<std::string> perRequest =
        *c.stderrLine ? std::vector<std::string>(3, c.stderrLine) : std::vector<std::string>{};
    EXPECT_EQ(requestErrors(), perRequest);
    EXPECT_TRUE(writesIn(bus.served()).empty()) << testing::PrintToString(bus.served());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportLimitNothingWritten,
    testing::Values(
        NothingWrittenCase{"missing_port", true, limitField(10, "uint16", "percent", "1"),
                           "Connection failed: No such file or directory", ""},
        NothingWrittenCase{"meter_without_limit_register", false, "",
                           "datapoint list \"inverter\" has no export limit register (no field "
                           "whose mapping's \"write\" is \"exportLimit\")",
                           ""},
        NothingWrittenCase{"limit_type_not_writable", false,
                           limitField(10, "int16", "percent", "1"),
                           "datapoint list \"inverter\" block 0 field 1: the type \"int16\" "
                           "cannot be written",
                           "Unknown type: int16"}),
    [](const auto& item) { return std::string(item.param.name); });

// A block that gives an outcome stands; a block passed over before it does not replace it.
TEST_F(ExportLimit, DetailsKeepTheOutcomeOfTheBlockThatWasWritten) {
    // Block 0 has a type that cannot be written and is passed over; block 1 then writes register
    // 20. The final outcome must be that of block 1.
    SimulatedBus bus(deviceMap());
    startWith(dataPoints({block(limitField(10, "int16", "percent", "1")),
                          block(limitField(20, "uint16", "percent", "1"))}));
    Json::Value params;
    params["connectionParams"] = connection(bus.port());
    params["value"] = 57;
    params["details"] = true;
    const Json::Value answer = rpcCall("setExportLimit", params);
    Json::Value expected = outcome("successful", "none");
    // Only the write that was made is listed, so there is a single entry, and its block number is
    // 1 because the skipped block still counts.
    expected["writes"] = parseJson(
        R"([{"block":1,"address":20,"values":[57],"state":"successful","reason":"none"}])");
    EXPECT_EQ(answer["result"], expected) << answer;
}

}  // namespace
}  // namespace vantrel::test
