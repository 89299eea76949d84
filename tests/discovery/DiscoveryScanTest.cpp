// The scan logic without a bus: which catalogue values end a discovery, and how many probes a
// definition makes. A parity the library refuses makes every probe print one line and touch no
// port, so counting those lines counts the probes.
#include "DiscoveryCatalogue.h"

#include "catalogue/Catalogue.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"
#include "discovery/DeviceDiscovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace vantrel {
namespace {

using test::DefinitionKeys;
using test::definitionYaml;

// Tests that leave the parity valid get as far as opening this path and fail there. The expected
// journal text further down spells it out, so the two must change together.
constexpr const char* kMissingPort = "/nonexistent/vantrel-discovery-tty";

// What one operation did: its result, its console lines, and the message of the catalogue error
// that ended it, if one did.
struct Outcome {
    // Starts as null and stays so unless the operation writes to it, which is how the tests see
    // that nothing was found.
    Json::Value result;
    std::string out;
    std::string err;
    // Empty when the operation returned normally.
    std::optional<std::string> error;

    // Counts the lines of `stream` that equal `text` from end to end. For "a\nb\na\n" and "a" the
    // line ends are at 1, 3 and 5, and the first and third lines match, giving 2. Text after the
    // last line break is not counted.
    long linesEqualTo(const std::string& text, const std::string& stream) const {
        long count = 0;
        std::size_t begin = 0;
        // The condition both finds the next line break and ends the loop when there is none.
        // Setting begin to end + 1 steps over the break itself.
        for (std::size_t end; (end = stream.find('\n', begin)) != std::string::npos;
             begin = end + 1) {
            // The comparison spans the whole line, so a longer line that merely starts with the
            // text does not count.
            count += stream.compare(begin, end - begin, text) == 0 ? 1 : 0;
        }
        return count;
    }
    // Works as a probe counter when the definition has the parity "X": each probe is then refused
    // with this one line on standard output, before a port is touched.
    long probesRefused() const { return linesEqualTo(text::kContextFailed, out); }
    // Counts line breaks, whatever the lines say; tests that care about the wording search `err`
    // themselves.
    long errLines() const { return static_cast<long>(std::count(err.begin(), err.end(), '\n')); }
};

// A test calls load() to build a catalogue in this process, then runs discoveries through
// perform(), which turns everything observable into an Outcome. load() must come first, as
// service_ is empty until then.
class DiscoveryScan : public ::testing::Test {
  protected:
    void load(const std::vector<std::string>& definitions) {
        test::writeCatalogue(dir_, definitions);
        // The loading lines are not what these tests look at.
        ::testing::internal::CaptureStdout();
        // Built directly from the directories writeCatalogue() filled, with no service process
        // involved. The capture around it has to be closed again before perform() opens its own,
        // because GoogleTest allows one capture per stream at a time.
        service_ = std::make_unique<catalogue::Catalogue>(
            std::vector<std::string>{dir_.path() + "/devices.d"},
            std::vector<std::string>{dir_.path() + "/datapoints.d/"});
        ::testing::internal::GetCapturedStdout();
    }

    // Runs one discovery with both streams captured. The captures apply to the whole process, so
    // two calls must not overlap.
    Outcome perform(
        const std::function<void(const catalogue::Catalogue&, Json::Value&)>& operation) const {
        Outcome run;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // A CatalogueError is an expected ending and becomes part of the Outcome. Whatever the
        // operation had written to the result by then is kept.
        try {
            operation(*service_, run.result);
        } catch (const CatalogueError& e) {
            // Copies the text, as the exception object is gone after the handler.
            run.error = e.what();
        }
        // Collected after the handler so that lines printed before an error are kept as well;
        // tests count probes in runs that failed.
        run.err = ::testing::internal::GetCapturedStderr();
        run.out = ::testing::internal::GetCapturedStdout();
        return run;
    }

    Outcome discover(const std::string& identifier = "M1") const {
        return perform([&](const catalogue::Catalogue& s, Json::Value& r) {
            discovery::discoverDevices(s, identifier, r);
        });
    }
    Outcome discoverAll() const {
        return perform([](const catalogue::Catalogue& s, Json::Value& r) {
            discovery::discoverAllDevices(s, r);
        });
    }

    // For tests that call the discovery functions from several threads. They cannot go through
    // perform(), whose stream captures are shared by the process.
    const catalogue::Catalogue& service() const { return *service_; }

  private:
    // Declared ahead of service_, so the directory outlives the catalogue loaded from it.
    test::TempDir dir_;
    std::unique_ptr<catalogue::Catalogue> service_;
};

// `changes` is laid over the default definition: a value replaces the key's YAML text, and
// std::nullopt removes the key.
struct ErrorCase {
    const char* name;
    DefinitionKeys changes;
    const char* key;  // the key the error message must name
};

// Makes GoogleTest show the case name in failure messages rather than a byte dump.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class DiscoveryScanError : public DiscoveryScan, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(DiscoveryScanError, EndsTheDiscoveryNamingTheDefinitionAndKeyBeforeAnyProbe) {
    DefinitionKeys changes = GetParam().changes;
    // emplace leaves a key that is already present alone, so the cases about parity itself keep
    // their own value or their missing key.
    changes.emplace("parity", "X");  // a probe, if one were made, would print a line
    load({definitionYaml(kMissingPort, changes)});
    const Outcome run = discover();
    ASSERT_TRUE(run.error.has_value());
    // Definitions are numbered from 0 in catalogue order. The identifier is added because a number
    // alone is hard to find in a set of files.
    EXPECT_NE(run.error->find("definition 0 (identifier \"M1\")"), std::string::npos) << *run.error;
    // The key is searched together with its quotes, so a longer key that contains it would not
    // pass.
    EXPECT_NE(run.error->find(std::string("\"") + GetParam().key + "\""), std::string::npos)
        << *run.error;
    // The values are checked before the first probe, so a bad definition costs no time on the line
    // and leaves the result untouched.
    EXPECT_EQ(run.probesRefused(), 0);
    EXPECT_TRUE(run.result.isNull());
}

// Several cases sit right at a limit. 65536 is one more than a 16-bit register can hold. The
// default read is two registers, so offsets 0 and 1 lie inside it and 2 does not. 4294967296 is
// 2^32, beyond a 32-bit integer. A SunSpec base of 65535 is the last register address, with no
// room behind it for the rest of a chain. Each case changes what it needs to and otherwise keeps
// the defaults, so the key named in the message is the one at fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryScanError,
    ::testing::Values(
        ErrorCase{"ParityMissing", {{"parity", std::nullopt}}, "parity"},
        ErrorCase{"ParityWord", {{"parity", "None"}}, "parity"},
        ErrorCase{"DataBitsText", {{"dataBits", "eight"}}, "dataBits"},
        ErrorCase{"StopBitsTwoDigits", {{"stopBits", "12"}}, "stopBits"},
        ErrorCase{"MatchingRegNegative", {{"matchingReg", "-1"}}, "matchingReg"},
        ErrorCase{"MatchingLengthText", {{"matchingLength", "many"}}, "matchingLength"},
        ErrorCase{"MatchingValueMissing", {{"matchingValue", std::nullopt}}, "matchingValue"},
        ErrorCase{"MatchingValueList", {{"matchingValue", "[AB]"}}, "matchingValue"},
        ErrorCase{"MatchingValueNull", {{"matchingValue", "~"}}, "matchingValue"},
        ErrorCase{"MatchingEncodingUnknown", {{"matchingEncoding", "high"}}, "matchingEncoding"},
        ErrorCase{"MatchingRegTypeUnknown", {{"matchingRegType", "coil"}}, "matchingRegType"},
        ErrorCase{"MatchingWordTooLarge", {{"matchingWords", "[1, 65536]"}}, "matchingWords"},
        ErrorCase{"MatchingWordNegative", {{"matchingWords", "[-1]"}}, "matchingWords"},
        ErrorCase{"MatchingWordsScalar", {{"matchingWords", "7"}}, "matchingWords"},
        // Looked up before the lists are walked, so even an empty port list does not spare it.
        ErrorCase{"RangeSingleValue",
                  {{"slaveIdRange", "5"}, {"supportedInterfaces", "[]"}},
                  "slaveIdRange"},
        ErrorCase{"RangeMissing", {{"slaveIdRange", std::nullopt}}, "slaveIdRange"},
        ErrorCase{"RangeOneElement", {{"slaveIdRange", "[1]"}}, "slaveIdRange"},
        ErrorCase{"RangeLastText", {{"slaveIdRange", "[1, last]"}}, "slaveIdRange"},
        ErrorCase{"RangeFirstTooLarge", {{"slaveIdRange", "[4294967296, 5]"}}, "slaveIdRange"},
        ErrorCase{"PortsMapping", {{"supportedInterfaces", "{a: b}"}}, "supportedInterfaces"},
        ErrorCase{"PortElementList", {{"supportedInterfaces", "[[a]]"}}, "supportedInterfaces"},
        ErrorCase{"PortElementNull", {{"supportedInterfaces", "[~]"}}, "supportedInterfaces"},
        ErrorCase{"BaudsMapping", {{"baudRates", "{9600: x}"}}, "baudRates"},
        ErrorCase{"BaudElementMapping", {{"baudRates", "[{a: 1}]"}}, "baudRates"},
        ErrorCase{"OffsetNegative", {{"matchingOffset", "-1"}}, "matchingOffset"},
        ErrorCase{"OffsetPastTheRead", {{"matchingOffset", "2"}}, "matchingOffset"},
        ErrorCase{"OffsetText", {{"matchingOffset", "first"}}, "matchingOffset"},
        ErrorCase{"SunSpecScalar", {{"sunspec", "103"}}, "sunspec"},
        ErrorCase{"SunSpecWithoutModels", {{"sunspec", "{baseAddresses: [0]}"}}, "sunspec"},
        ErrorCase{"SunSpecModelsEmpty", {{"sunspec", "{models: []}"}}, "sunspec"},
        ErrorCase{"SunSpecModelsScalar", {{"sunspec", "{models: 103}"}}, "sunspec"},
        ErrorCase{"SunSpecModelZero", {{"sunspec", "{models: [103, 0]}"}}, "sunspec"},
        ErrorCase{"SunSpecModelEndMarker", {{"sunspec", "{models: [65535]}"}}, "sunspec"},
        ErrorCase{"SunSpecModelText", {{"sunspec", "{models: [inverter]}"}}, "sunspec"},
        ErrorCase{
            "SunSpecBasesEmpty", {{"sunspec", "{models: [1], baseAddresses: []}"}}, "sunspec"},
        ErrorCase{
            "SunSpecBaseNoRoom", {{"sunspec", "{models: [1], baseAddresses: [65535]}"}}, "sunspec"},
        // A misspelt key would otherwise leave the default bases in force without a word.
        ErrorCase{
            "SunSpecUnknownKey", {{"sunspec", "{models: [1], baseAddress: [0]}"}}, "sunspec"}),
    [](const auto& item) { return std::string(item.param.name); });

// Unlike an ErrorCase, each of these definitions lets the discovery end normally; what differs is
// how much of it is carried out.
struct ProbeCase {
    const char* name;
    DefinitionKeys changes;
    long probes;    // "Unable to create the libmodbus context" lines, one per probe
    long errLines;  // lines on standard error
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class DiscoveryScanProbes : public DiscoveryScan,
                            public ::testing::WithParamInterface<ProbeCase> {};

// The expected count is ports times usable rates times addresses. The default definition has one
// port, one rate and addresses 1 to 3, which makes 3.
TEST_P(DiscoveryScanProbes, ProbesEveryPortBaudRateAndAddressOnce) {
    DefinitionKeys changes = GetParam().changes;
    changes.emplace("parity", "X");
    load({definitionYaml(kMissingPort, changes)});
    const Outcome run = discover();
    // The streamed part is evaluated just when the assertion fails, which is when the error has a
    // value, so the dereference is valid.
    ASSERT_FALSE(run.error.has_value()) << *run.error;
    EXPECT_EQ(run.probesRefused(), GetParam().probes) << run.out;
    // Checked separately from the probes because a definition can be skipped silently or with a
    // line on standard error, and the cases tell the two apart.
    EXPECT_EQ(run.errLines(), GetParam().errLines) << run.err;
    EXPECT_TRUE(run.result.isNull());
}

// Two ports, two rates and one address give 4. A range ending at 2147483647 must give 2 probes and
// stop, though no larger int exists to count up to. 125 registers is the most one Modbus read may
// ask for, so 126 is skipped with a line, and the negative length prints one line despite its two
// rates. A missing range goes unnoticed when there are no ports to walk, whereas a single value in
// its place is an error even then, as the cases above show. Ports given as null or as a single
// value count as none.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryScanProbes,
    ::testing::Values(
        ProbeCase{"Default", {}, 3, 0},
        ProbeCase{"OneAddressTwoPortsTwoRates",
                  {{"slaveIdRange", "[5, 5]"},
                   {"supportedInterfaces", "[/nonexistent/a, /nonexistent/b]"},
                   {"baudRates", "[9600, 19200]"}},
                  4,
                  0},
        ProbeCase{"FirstAboveLast", {{"slaveIdRange", "[5, 4]"}}, 0, 0},
        // The port is not read when no address is to be probed, so its shape does not matter.
        ProbeCase{"FirstAboveLastBadPort",
                  {{"slaveIdRange", "[5, 4]"}, {"supportedInterfaces", "[[a]]"}},
                  0,
                  0},
        ProbeCase{"NoPortsBadRatesAndRange",
                  {{"supportedInterfaces", "[]"},
                   {"baudRates", "{a: b}"},
                   {"slaveIdRange", std::nullopt}},
                  0,
                  0},
        ProbeCase{"PortsNull", {{"supportedInterfaces", "~"}}, 0, 0},
        ProbeCase{"PortsSingleValue", {{"supportedInterfaces", "/nonexistent/a"}}, 0, 0},
        ProbeCase{"RatesMissing", {{"baudRates", std::nullopt}}, 0, 0},
        ProbeCase{"LastAddressIsIntMax", {{"slaveIdRange", "[2147483646, 2147483647]"}}, 2, 0},
        ProbeCase{"RangeInHexadecimal", {{"slaveIdRange", "[0x1, 0x4]"}}, 4, 0},
        ProbeCase{"QuotedRate", {{"baudRates", "[\"9600\"]"}}, 3, 0},
        // The baud text fails its conversion before the library is called: no line at all.
        ProbeCase{"RateNotANumber", {{"baudRates", "[fast]"}}, 0, 0},
        ProbeCase{"RateNotANumberBesideANumber", {{"baudRates", "[fast, 9600]"}}, 3, 0},
        ProbeCase{"LongestRead", {{"matchingLength", "125"}}, 3, 0},
        // No read of that length can succeed: no probe, one line for the definition.
        ProbeCase{"ReadTooLong", {{"matchingLength", "126"}}, 0, 1},
        ProbeCase{"ReadEmpty", {{"matchingLength", "0"}}, 0, 1},
        ProbeCase{"ReadNegative", {{"matchingLength", "-5"}, {"baudRates", "[9600, 19200]"}}, 0, 1},
        ProbeCase{"OffsetLastRegister", {{"matchingOffset", "1"}}, 3, 0},
        // A SunSpec probe reads no text: the matching keys may be left out, and are not read.
        ProbeCase{"SunSpecWithoutMatchingKeys",
                  {{"sunspec", "{models: [103]}"},
                   {"matchingReg", std::nullopt},
                   {"matchingLength", std::nullopt},
                   {"matchingValue", std::nullopt}},
                  3,
                  0},
        ProbeCase{"SunSpecBesideUnusableMatchingKeys",
                  {{"sunspec", "{models: [103]}"},
                   {"matchingLength", "126"},
                   {"matchingOffset", "-4"},
                   {"matchingValue", "[not, a, text]"}},
                  3,
                  0}),
    [](const auto& item) { return std::string(item.param.name); });

TEST_F(DiscoveryScan, MatchingLengthOutsideTheProtocolIsReportedOncePerDefinition) {
    // Both lengths lie outside 1 to 125, one below and one above. The first does not end the
    // discovery, so the second definition gets its own line.
    load({definitionYaml(kMissingPort, {{"matchingLength", "0"}, {"parity", "X"}}),
          definitionYaml(kMissingPort, {{"matchingLength", "200"}, {"parity", "X"}})});
    const Outcome run = discover();
    ASSERT_FALSE(run.error.has_value()) << *run.error;
    EXPECT_EQ(run.probesRefused(), 0);
    // Fatal, since the two searches below make sense only with one line per definition.
    ASSERT_EQ(run.errLines(), 2) << run.err;
    // The message gives the definition's number and the value it holds, which tells two
    // definitions with the same identifier apart.
    EXPECT_NE(run.err.find("definition 0 (identifier \"M1\") key \"matchingLength\" is 0"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("definition 1 (identifier \"M1\") key \"matchingLength\" is 200"),
              std::string::npos)
        << run.err;
}

TEST_F(DiscoveryScan, ScansEveryDefinitionOfTheIdentifierAndNoOther) {
    load({definitionYaml(kMissingPort, {{"parity", "X"}, {"slaveIdRange", "[1, 1]"}}),
          definitionYaml(kMissingPort, {{"parity", "X"}, {"identifier", "M2"}}),
          definitionYaml(kMissingPort, {{"parity", "X"}, {"slaveIdRange", "[1, 2]"}})});
    // M1 has two definitions, with one address and two addresses, so 1 + 2 = 3 probes. The M2
    // definition between them has the default three and must add nothing here.
    EXPECT_EQ(discover("M1").probesRefused(), 3);
    // The default range, addresses 1 to 3, from the single M2 definition.
    EXPECT_EQ(discover("M2").probesRefused(), 3);
    // Identifiers are compared byte for byte: no folding of case, no trimming.
    EXPECT_EQ(discover("m1").probesRefused(), 0);
    // An identifier that no definition bears is not an error: the search runs through the
    // catalogue and makes no probe.
    EXPECT_EQ(discover("M1 ").probesRefused(), 0);
    EXPECT_EQ(discover("").probesRefused(), 0);
}

TEST_F(DiscoveryScan, AllDevicesScansAScannedDefinitionOncePerBearerOfItsIdentifier) {
    // The ranges are of different size so that the total shows which definitions were scanned, and
    // how often.
    load({definitionYaml(kMissingPort, {{"parity", "X"}, {"slaveIdRange", "[1, 1]"}}),
          definitionYaml(kMissingPort, {{"parity", "X"}, {"slaveIdRange", "[1, 2]"}}),
          definitionYaml(kMissingPort, {{"parity", "X"}, {"identifier", "M2"}})});
    const Outcome run = discoverAll();
    ASSERT_FALSE(run.error.has_value()) << *run.error;
    // A search for M1 makes 1 + 2 = 3 probes and is run once for each of its two bearers, giving
    // 6. M2 has one bearer and adds 3, for a total of 9.
    EXPECT_EQ(run.probesRefused(), 2 * (1 + 2) + 3);
    EXPECT_TRUE(run.result.isNull());
}

// The search for an identifier reads every definition's identifier in catalogue order: one that
// is no text ends it, after the definitions of the identifier before it and before those after.
TEST_F(DiscoveryScan, AnIdentifierThatIsNoTextEndsTheSearchWhereItStands) {
    // A search for M1 scans definition 0 (2 probes), passes M2 and ends at definition 2, so the
    // last definition's 3 probes are never made. A search for M2 scans definition 1 (3 probes) and
    // ends at the same place, although no further M2 follows.
    load({definitionYaml(kMissingPort, {{"parity", "X"}, {"slaveIdRange", "[1, 2]"}}),
          definitionYaml(kMissingPort, {{"parity", "X"}, {"identifier", "M2"}}),
          definitionYaml(kMissingPort, {{"parity", "X"}, {"identifier", "[x]"}}),
          definitionYaml(kMissingPort, {{"parity", "X"}})});
    // All devices: M1's run, which ends at the third definition, is the only one.
    const std::pair<Outcome, long> runs[] = {
        {discover(), 2}, {discover("M2"), 3}, {discoverAll(), 2}};
    for (const auto& [run, probes] : runs) {
        ASSERT_TRUE(run.error.has_value());
        // The message has no identifier in brackets here, since that is the very value that could
        // not be read.
        EXPECT_NE(run.error->find("definition 2 key \"identifier\""), std::string::npos)
            << *run.error;
        EXPECT_EQ(run.probesRefused(), probes);
    }
}

// Worker threads run discoveries side by side over the one catalogue; looking up the keys a
// definition lacks must neither change it nor race.
TEST_F(DiscoveryScan, ConcurrentDiscoveriesLeaveTheCatalogueAsLoaded) {
    // The parity stays valid, so M1's probes go on to the missing port and fail there. M2 lacks
    // its lists and range and M3 its manufacturer, which makes the threads look up absent keys at
    // the same time. None of these gaps may raise an error: an exception leaving a thread function
    // would end the program.
    load({definitionYaml(kMissingPort, {{"slaveIdRange", "[1, 20]"}}),
          definitionYaml(kMissingPort, {{"identifier", "M2"},
                                        {"supportedInterfaces", std::nullopt},
                                        {"baudRates", std::nullopt},
                                        {"slaveIdRange", std::nullopt}}),
          definitionYaml(kMissingPort, {{"identifier", "M3"}, {"manufacturer", std::nullopt}})});
    std::vector<std::thread> workers;
    // Atomic because all the workers add to it. The one check is made after they have finished.
    std::atomic<int> nonNull{0};
    // Eight threads with ten turns of two discoveries each make 160 discoveries over the same
    // catalogue.
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                Json::Value all;
                // Each result is local to its turn, so the catalogue is the one piece of discovery
                // data the threads have in common.
                discovery::discoverAllDevices(service(), all);
                Json::Value one;
                discovery::discoverDevices(service(), "M2", one);
                // The conditional applies to both tests together: a turn adds 1 if either result
                // is not null.
                nonNull += all.isNull() && one.isNull() ? 0 : 1;
            }
        });
    }
    // Joining comes before the counter is read and before the vector is destroyed, because
    // destroying a thread that is still joinable terminates the program.
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(nonNull.load(), 0);
}

// The journal shows each (definition, port, baud rate) pass start and end, nothing per probe.
TEST_F(DiscoveryScan, WritesOneLineWhenAPassStartsAndOneWhenItEnds) {
    // The second rate is quoted in the catalogue but must be printed like the first. M2 is not
    // asked for and must leave no line.
    load({definitionYaml(kMissingPort, {{"baudRates", "[9600, \"19200\"]"}}),
          definitionYaml(kMissingPort, {{"identifier", "M2"}})});
    const Outcome run = discover();
    ASSERT_FALSE(run.error.has_value()) << *run.error;
    // The whole output is compared, so any extra line for one of the six probes would fail the
    // test. The parity is valid here, which keeps the refusal lines out. The times read 0.0 s
    // because opening a missing port fails at once.
    EXPECT_EQ(run.out,
              "Discovery pass started: M1 on /nonexistent/vantrel-discovery-tty at 9600 baud, "
              "addresses 1 to 3\n"
              "Discovery pass ended: M1 on /nonexistent/vantrel-discovery-tty at 9600 baud, "
              "addresses 1 to 3, 0 found, 0.0 s\n"
              "Discovery pass started: M1 on /nonexistent/vantrel-discovery-tty at 19200 baud, "
              "addresses 1 to 3\n"
              "Discovery pass ended: M1 on /nonexistent/vantrel-discovery-tty at 19200 baud, "
              "addresses 1 to 3, 0 found, 0.0 s\n");
}

TEST_F(DiscoveryScan, AllDevicesOfAnEmptyCatalogueLeavesTheResultNull) {
    // Writes a catalogue without definitions, so there is no identifier to start a search from and
    // no pass to announce.
    load({});
    const Outcome run = discoverAll();
    EXPECT_FALSE(run.error.has_value());
    EXPECT_TRUE(run.result.isNull());
    EXPECT_EQ(run.out, "");
}

// The parameter is the YAML text of the identifier; an empty optional leaves the key out.
class DiscoveryScanBadIdentifier
    : public DiscoveryScan,
      public ::testing::WithParamInterface<std::optional<std::string>> {};

// A definition whose identifier cannot be read might be the one asked for, so the search
// cannot pass it by; the definitions before it have been scanned by then.
TEST_P(DiscoveryScanBadIdentifier, EndsTheSearchWhenItIsReached) {
    // The unreadable identifier stands between a definition of one address and an M2 definition,
    // so the probe counts show on which side of it a search ended.
    load({definitionYaml(kMissingPort, {{"parity", "X"}, {"slaveIdRange", "[1, 1]"}}),
          definitionYaml(kMissingPort, {{"parity", "X"}, {"identifier", GetParam()}}),
          definitionYaml(kMissingPort, {{"parity", "X"}, {"identifier", "M2"}})});
    // The three runs are finished, one after another, before the loop starts, so their stream
    // captures do not overlap.
    for (const Outcome& run : {discover("M1"), discover("M2"), discoverAll()}) {
        ASSERT_TRUE(run.error.has_value());
        EXPECT_NE(run.error->find("definition 1"), std::string::npos) << *run.error;
        EXPECT_NE(run.error->find("\"identifier\""), std::string::npos) << *run.error;
    }
    EXPECT_EQ(discover("M1").probesRefused(), 1);
    // The M2 definition comes after the unreadable one, so it is never reached, even though its
    // own identifier is in order.
    EXPECT_EQ(discover("M2").probesRefused(), 0);
    EXPECT_EQ(discoverAll().probesRefused(), 1);
}

// The parameters are YAML snippets such as "~" or "{a: M1}", which cannot be part of a test name.
// The names are matched by position, so a value added to the list below needs its name at the same
// place here; otherwise the index runs past the array.
std::string badIdentifierName(const ::testing::TestParamInfo<std::optional<std::string>>& info) {
    const char* const names[] = {"Missing", "Null", "List", "Mapping"};
    return names[info.index];
}

// The list and the mapping both contain M1, and a search for M1 must still not accept them as that
// identifier.
INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryScanBadIdentifier,
                         ::testing::Values(std::nullopt, std::optional<std::string>("~"),
                                           std::optional<std::string>("[M1]"),
                                           std::optional<std::string>("{a: M1}")),
                         badIdentifierName);

TEST_F(DiscoveryScan, AllDevicesEndsAtADefinitionWithoutParity) {
    // Each definition has its own identifier, so each would be searched once. The parity is
    // missing in the middle one, and M3 would add three probes if the discovery went on.
    load({definitionYaml(kMissingPort, {{"parity", "X"}, {"slaveIdRange", "[1, 1]"}}),
          definitionYaml(kMissingPort, {{"parity", std::nullopt}, {"identifier", "M2"}}),
          definitionYaml(kMissingPort, {{"parity", "X"}, {"identifier", "M3"}})});
    const Outcome run = discoverAll();
    ASSERT_TRUE(run.error.has_value());
    // Number, identifier and key are expected as one phrase, which fixes their order in the
    // message.
    EXPECT_NE(run.error->find("definition 1 (identifier \"M2\") key \"parity\""), std::string::npos)
        << *run.error;
    // Just M1's single address. The missing parity is noticed when M2's turn comes, not in a check
    // of the whole catalogue beforehand.
    EXPECT_EQ(run.probesRefused(), 1);
}

}  // namespace
}  // namespace vantrel
