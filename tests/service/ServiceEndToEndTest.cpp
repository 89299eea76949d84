/*
 * Runs the service as a process of its own and checks what can be seen from outside: output lines,
 * exit status, the state of the port and the answers to JSON-RPC requests. A test writes its
 * definition files first, because the catalogue is loaded before the port opens. It then calls
 * start() and sends requests, or launch() and waitForExit() where the service should end by
 * itself. PortHolder occupies port 8383 for the tests that need the start to fail.
 */
#include "common/ConsoleText.h"
#include "common/Version.h"
#include "service/DeviceService.h"
#include "service/ServiceCommandLine.h"
#include "support/ServiceFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace vantrel::test {
namespace {

const std::string kStarted = text::kServerStarted;
// The folders appear in the order in which they are searched, which
// ReadsTheAbsoluteFoldersAfterTheWorkingFolder relies on as well.
const std::string kEmptyWarning = std::string(text::kEmptyCatalogue) +
                                  "./devices.d, /usr/share/vantrel/devices.d, "
                                  "/etc/vantrel/devices.d, /data/etc/vantrel/devices.d";

// Starts from an empty object and not from null, so an empty list still gives {}. If a name occurs
// twice, the later value replaces the earlier one.
Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value value(Json::objectValue);
    for (const auto& [name, member] : members) {
        value[name] = member;
    }
    return value;
}

// "name" has to be sent although its text makes no difference: without it the request is refused
// with -32602.
Json::Value supportedModels() {
    return rpcCall("getSupportedModels", object({{"name", ""}}));
}

// The error code of an answer; 0 when it carries none.
int errorCode(const Json::Value& answer) {
    return answer.isMember("error") ? answer["error"]["code"].asInt() : 0;
}

class ServiceEndToEnd : public ServiceFixture {
  protected:
    // Two models on list "l" in ./devices.d.
    void writeTwoModels() {
        // M1 stands before M0, and one manufacturer contains a comma, so the tests see that
        // neither the order nor the punctuation disturbs the answer. Both models name list "l",
        // which is why "Loaded Filename: l.yaml" is expected twice.
        writeDefinitions("models.yaml", deviceListYaml({{"M1", "Alpha", "B2", "l"},
                                                        {"M0", "Beta, Inc.", "C3", "l"}}));
        writeDataPointList("l", minimalDataPointListYaml());
    }
};

TEST_F(ServiceEndToEnd, StartsWithAnEmptyCatalogueAndAnswersNull) {
    start();
    EXPECT_LINES(service().stdoutLines(), {kStarted});
    const Json::Value answer = supportedModels();
    // Asserted first because a missing result would also read as null on the next line.
    ASSERT_TRUE(answer.isMember("result")) << answer.toStyledString();
    EXPECT_TRUE(answer["result"].isNull());
    EXPECT_EQ(answer["jsonrpc"].asString(), "2.0");
    EXPECT_EQ(answer["id"].asInt(), 1);
    EXPECT_LINES(service().stderrLines(), {kEmptyWarning});
}

TEST_F(ServiceEndToEnd, LoadsTheCatalogueThenListsItsModels) {
    writeTwoModels();
    start();
    EXPECT_LINES(service().stdoutLines(),
                 {"Path found: ./devices.d", "Loading Filename: \"./devices.d/models.yaml\"",
                  "Loaded Filename: l.yaml", "Loaded Filename: l.yaml", kStarted});
    Json::Value expected(Json::objectValue);
    // Manufacturer and model are joined by a comma and a space, so "Beta, Inc." and "C3" give
    // "Beta, Inc., C3".
    expected["M0"] = "Beta, Inc., C3";
    expected["M1"] = "Alpha, B2";
    // Whatever text "name" holds, the answer is the same.
    for (const char* name : {"", "M1", "anything at all"}) {
        SCOPED_TRACE(name);
        const Json::Value answer = rpcCall("getSupportedModels", object({{"name", name}}), 7);
        EXPECT_EQ(answer["result"], expected) << answer.toStyledString();
        EXPECT_EQ(answer["id"].asInt(), 7);
    }
}

TEST_F(ServiceEndToEnd, NotificationWritesOneLineAndGetsAnEmptyAnswer) {
    start();
    const HttpResponse first = rpcNotify("notifyServer", object({{"any", 1}, {"more", "x"}}));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "");
    // The HTTP answer is empty and does not tell whether the line has been written yet. Waiting
    // for it first keeps the comparison of the whole output from running too early.
    EXPECT_TRUE(service().waitForStdoutLine(text::kNotification));
    EXPECT_LINES(service().stdoutLines(), {kStarted, text::kNotification});
    const HttpResponse second = rpcNotify("notifyServer", Json::Value(Json::objectValue));
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, "");
    // The first notification's line is already there, so the wait has to ask for two of them.
    EXPECT_TRUE(service().waitForStdoutLine(text::kNotification, 10s, 2));
    EXPECT_LINES(service().stdoutLines(), {kStarted, text::kNotification, text::kNotification});
}

// One request that must be refused. The name serves only the trace, and the code is the JSON-RPC
// error expected in the answer.
struct BadCall {
    const char* name;
    const char* method;
    Json::Value params;
    int code;
};

// Requests the framework or the request boundary refuses before any operation runs; after
// each the service answers the next request as before.
TEST_F(ServiceEndToEnd, RefusedRequestsGetAnErrorAndTheServiceGoesOn) {
    writeTwoModels();
    start();
    // A well-formed connection string. In the rows that use it, only the other parameter can be
    // the reason for the refusal.
    const std::string good =
        "modbusrtu://identifier=M1;port=/dev/null;baud=9600;parity=N;data=8;stop=1;slaveid=1";
    const std::string badData =
        "modbusrtu://identifier=M1;port=/dev/null;baud=9600;parity=N;data=x;stop=1;slaveid=1";
    // 99999999999 does not fit in 32 bits, whose largest unsigned value is 4294967295, so this
    // covers a number that overflows and not just one outside the range of slave numbers.
    const std::string hugeSlave =
        "modbusrtu://identifier=M1;port=/dev/null;baud=9600;parity=N;data=8;stop=1;"
        "slaveid=99999999999";
    Json::Value positional(Json::arrayValue);
    positional.append("x");
    // In JSON-RPC 2.0, -32601 means that the method is unknown and -32602 that its parameters are
    // invalid. The rows cover missing, mistyped and out-of-range values. For example, 1e12 is a
    // number, but it is beyond the 2147483647 that a signed 32-bit block can hold.
    const std::vector<BadCall> calls{
        {"unknown method", "noSuchMethod", object({{"name", ""}}), -32601},
        {"name missing", "getSupportedModels", Json::Value(Json::objectValue), -32602},
        {"name a number", "getSupportedModels", object({{"name", 5}}), -32602},
        {"positional params", "getSupportedModels", positional, -32602},
        {"identifier missing", "discoverDevices", Json::Value(Json::objectValue), -32602},
        {"identifier a number", "discoverAllDevices", object({{"identifier", 1}}), -32602},
        {"connectionParams a number", "getCurrentData", object({{"connectionParams", 5}}), -32602},
        {"connectionParams missing", "setExportLimit", object({{"value", 5}}), -32602},
        {"data not a number", "getCurrentData", object({{"connectionParams", badData}}), -32602},
        {"slaveid too large", "getCurrentData", object({{"connectionParams", hugeSlave}}), -32602},
        {"slaveid too large (export)", "setExportLimit", object({{"connectionParams", hugeSlave}}),
         -32602},
        {"block a string", "getCurrentData", object({{"connectionParams", good}, {"block", "1"}}),
         -32602},
        {"block an object", "getCurrentData",
         object({{"connectionParams", good}, {"block", Json::Value(Json::objectValue)}}), -32602},
        {"block beyond 32 bits", "getCurrentData",
         object({{"connectionParams", good}, {"block", 1e12}}), -32602},
        {"value a string", "setExportLimit", object({{"connectionParams", good}, {"value", "x"}}),
         -32602},
        {"nominalPower an array", "setExportLimit",
         object({{"connectionParams", good}, {"nominalPower", Json::Value(Json::arrayValue)}}),
         -32602},
    };
    // Raised before each use, so the calls carry 101, 102 and so on. The id in the answer then
    // shows that it belongs to this request.
    int id = 100;
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        const Json::Value answer = rpcCall(call.method, call.params, ++id);
        EXPECT_EQ(errorCode(answer), call.code) << answer.toStyledString();
        EXPECT_FALSE(answer.isMember("result")) << answer.toStyledString();
        EXPECT_EQ(answer["id"].asInt(), id);
        // A good request after each refusal, inside the loop, so a failure points to the refused
        // call that caused it.
        const Json::Value next = supportedModels();
        EXPECT_EQ(next["result"]["M1"].asString(), "Alpha, B2") << next.toStyledString();
    }
    EXPECT_TRUE(service().running());
}

// A listening socket on 8383 for both address families, so any bind of the service fails.
class PortHolder {
  public:
    // Binds each address family with its own socket. Only the IPv4 result goes into ok_. Where
    // IPv6 is not available, the calls on the second socket fail without changing it.
    PortHolder() {
        v4_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Connections of earlier tests in this process may still linger in TIME_WAIT.
        const int reuse = 1;
        ::setsockopt(v4_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(8383);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        // Listening is part of holding the port: on Linux, two sockets that both set SO_REUSEADDR
        // may bind the same port as long as neither of them listens.
        ok_ = ::bind(v4_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(v4_, 1) == 0;
        v6_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Without IPV6_V6ONLY the IPv6 wildcard address would cover IPv4 too, and its bind would
        // clash with the socket above.
        const int only = 1;
        ::setsockopt(v6_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        ::setsockopt(v6_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 b{};
        b.sin6_family = AF_INET6;
        b.sin6_port = htons(8383);
        b.sin6_addr = in6addr_any;
        if (::bind(v6_, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0) {
            ::listen(v6_, 1);
        }
    }
    ~PortHolder() {
        ::close(v4_);
        ::close(v6_);
    }
    // To be asserted before the service is launched: if the port were not held, the service would
    // start normally and the wait for its exit would be in vain.
    bool ok() const { return ok_; }

  private:
    int v4_ = -1;
    int v6_ = -1;
    bool ok_ = false;
};

TEST_F(ServiceEndToEnd, TakenPortGivesTheStartErrorAndStatusZero) {
    const PortHolder holder;
    ASSERT_TRUE(holder.ok());
    // launch() and not start(), because the line that reports a started server never appears in
    // this test.
    ServiceProcess& process = launch();
    const auto status = process.waitForExit();
    ASSERT_TRUE(status.has_value()) << "the service kept running";
    // A port that is taken ends the service with status 0, unlike a catalogue that fails to load,
    // which ends it with status 1.
    EXPECT_EQ(*status, 0);
    const auto lines = process.stdoutLines();
    // The last line alone would not show that the service had reported a start before the error.
    EXPECT_EQ(countLine(lines, kStarted), 0u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), text::kServerStartError);
}

// One broken definition file. The file name and the content are written as they stand, and the
// text expected is searched for within the error line.
struct LoadFailure {
    const char* name;
    const char* fileName;  // in ./devices.d
    const char* content;
    const char* expected;  // part of the one line on standard error
};

// Names the case in test listings instead of its bytes.
void PrintTo(const LoadFailure& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time, next to the one ServiceFixture already derives from.
class ServiceLoadFailure : public ServiceFixture,
                           public testing::WithParamInterface<LoadFailure> {};

TEST_P(ServiceLoadFailure, EndsWithStatusOneBeforeThePortOpens) {
    const LoadFailure& failure = GetParam();
    writeDefinitions(failure.fileName, failure.content);
    ServiceProcess& process = launch();
    const auto status = process.waitForExit();
    ASSERT_TRUE(status.has_value()) << "the service kept running";
    EXPECT_EQ(*status, 1);
    const auto err = process.stderrLines();
    // Must be an assertion, since the next line reads err[0]. It also demands that the failure is
    // reported in one line and not followed by others.
    ASSERT_EQ(err.size(), 1u) << process.stderrText();
    EXPECT_NE(err[0].find(failure.expected), std::string::npos) << err[0];
    EXPECT_EQ(countLine(process.stdoutLines(), kStarted), 0u);
    EXPECT_FALSE(portOpen());
}

// The last row checks the position too. In its second line the value "gone" begins at column 37:
// four characters up to the brace, the brace itself, then "identifier: M1, " up to column 21 and
// "dataPointList: " up to column 36.
const LoadFailure kLoadFailures[] = {
    {"BadYaml", "bad.yaml", "DeviceList: [unclosed\n", "./devices.d/bad.yaml"},
    {"NoDataPointList", "nolist.yaml", "DeviceList:\n  - identifier: M1\n",
     "./devices.d/nolist.yaml"},
    {"MissingList", "missing.yaml", "DeviceList:\n  - {identifier: M1, dataPointList: gone}\n",
     "./devices.d/missing.yaml:2:37: Unable to find datapoint list: gone"},
};

INSTANTIATE_TEST_SUITE_P(Service, ServiceLoadFailure, testing::ValuesIn(kLoadFailures),
                         [](const testing::TestParamInfo<LoadFailure>& item) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and each must be unique within the table.
                             return std::string(item.param.name);
                         });

TEST_F(ServiceEndToEnd, ReadsTheAbsoluteFoldersAfterTheWorkingFolder) {
    // M1 is defined here and again under /etc, with different texts, so the answer shows which
    // folder wins.
    writeDefinitions("local.yaml", deviceListYaml({{"M1", "Local", "L", "l"}}));
    writeDataPointList("l", minimalDataPointListYaml());
    writeIsolated("/usr/share/vantrel/devices.d/shared.yaml",
                  deviceListYaml({{"M2", "Shared", "S", "s"}}));
    writeIsolated("/usr/share/vantrel/datapoints.d/s.yaml", minimalDataPointListYaml());
    // This file has two models on list "e", so e.yaml is reported twice. That includes the list of
    // its M1, although the M1 from ./devices.d is the one that is kept.
    writeIsolated("/etc/vantrel/devices.d/etc.yaml",
                  deviceListYaml({{"M1", "Etc", "E", "e"}, {"M3", "Etc", "E3", "e"}}));
    writeIsolated("/etc/vantrel/datapoints.d/e.yaml", minimalDataPointListYaml());
    writeIsolated("/data/etc/vantrel/devices.d/data.yaml",
                  deviceListYaml({{"M4", "Data", "D", "d"}}));
    writeIsolated("/data/etc/vantrel/datapoints.d/d.yaml", minimalDataPointListYaml());
    start();
    EXPECT_LINES(
        service().stdoutLines(),
        {"Path found: ./devices.d", "Loading Filename: \"./devices.d/local.yaml\"",
         "Loaded Filename: l.yaml", "Path found: /usr/share/vantrel/devices.d",
         "Loading Filename: \"/usr/share/vantrel/devices.d/shared.yaml\"",
         "Loaded Filename: s.yaml", "Path found: /etc/vantrel/devices.d",
         "Loading Filename: \"/etc/vantrel/devices.d/etc.yaml\"", "Loaded Filename: e.yaml",
         "Loaded Filename: e.yaml", "Path found: /data/etc/vantrel/devices.d",
         "Loading Filename: \"/data/etc/vantrel/devices.d/data.yaml\"", "Loaded Filename: d.yaml",
         kStarted});
    Json::Value expected(Json::objectValue);
    expected["M1"] = "Local, L";  // ./devices.d comes first
    expected["M2"] = "Shared, S";
    expected["M3"] = "Etc, E3";
    expected["M4"] = "Data, D";
    EXPECT_EQ(supportedModels()["result"], expected);
}

TEST_F(ServiceEndToEnd, IgnoresCommandLineArguments) {
    writeTwoModels();
    // "1234" is not taken as the value of "-p", and "devices.d" is not taken as a folder. Each is
    // an argument of its own and gets its own line on standard error.
    start({"--verbose", "-p", "1234", "devices.d"});
    EXPECT_LINES(service().stdoutLines(),
                 {"Path found: ./devices.d", "Loading Filename: \"./devices.d/models.yaml\"",
                  "Loaded Filename: l.yaml", "Loaded Filename: l.yaml", kStarted});
    EXPECT_EQ(supportedModels()["result"]["M1"].asString(), "Alpha, B2");
    // Each named once, so a newcomer sees that the option did nothing.
    const std::string ignored = text::kArgumentIgnored;
    // Only the lines with this prefix are compared, so other warnings on standard error do not
    // matter here.
    EXPECT_LINES(linesStartingWith(service().stderrLines(), ignored),
                 {ignored + "--verbose", ignored + "-p", ignored + "1234", ignored + "devices.d"});
}

// --help and --version answer and end before the catalogue is read or the port is bound,
// wherever they stand: the next start of the service finds its port free.
TEST_F(ServiceEndToEnd, HelpAndVersionPrintAndEndWithoutServing) {
    // With definitions in place, reading the catalogue would write "Path found" lines, and the
    // exact comparison of standard output below would fail.
    writeTwoModels();
    const std::string usage = serviceUsage();
    const std::string version = versionLine("vantrel-modbusd") + "\n";
    // "--port 9000 --help" shows that help is found behind unknown arguments, and that these are
    // then not reported on standard error. "--version --help" shows that the first of the two
    // decides.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--help"}, usage},
        {{"-h"}, usage},
        {{"--version"}, version},
        {{"--port", "9000", "--help"}, usage},
        {{"--version", "--help"}, version},
    };
    for (const auto& [args, expected] : cases) {
        ServiceProcess& process = launch(args);
        EXPECT_EQ(process.waitForExit(10s), 0) << args[0];
        EXPECT_EQ(process.stdoutText(), expected) << args[0];
        EXPECT_EQ(process.stderrText(), "") << args[0];
        EXPECT_FALSE(portOpen()) << args[0];
    }
    // Ties the usage text to the list of folders the catalogue really uses: each must stand on a
    // line of its own, indented by four spaces.
    for (const auto& folder : catalogue::Catalogue::defaultDefinitionDirectories()) {
        EXPECT_NE(usage.find("    " + folder + "\n"), std::string::npos) << folder;
    }
    for (const char* part : {"port 8383", "SIGTERM", "Exit status:", "--version"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
}

TEST_F(ServiceEndToEnd, TakenPortNamesTheReasonOnStandardError) {
    writeTwoModels();
    const PortHolder holder;
    ASSERT_TRUE(holder.ok());
    ServiceProcess& process = launch();
    EXPECT_EQ(process.waitForExit(), 0);
    // The reason goes to standard error only. Standard output still ends with the plain start
    // error.
    EXPECT_EQ(process.stdoutLines().back(), text::kServerStartError);
    // After the catalogue's own warnings: the last line, as the last thing the service says.
    const auto err = process.stderrLines();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "port 8383: Address already in use");
}

// The setting of JOURNAL_STREAM for one start, and the complete lines expected on each stream, in
// order.
struct JournalCase {
    const char* name;
    int namedStream;  // the descriptor whose numbers JOURNAL_STREAM holds; -1: unset
    std::vector<std::string> out;
    std::vector<std::string> err;
};

void PrintTo(const JournalCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the parameter through the interface class because ServiceEndToEnd is already a test
// fixture.
class JournalPrefix : public ServiceEndToEnd, public testing::WithParamInterface<JournalCase> {};

// One start that writes a line of every priority on both streams: an info and an error line
// on standard output, two warnings and an error on standard error. Only a stream that
// JOURNAL_STREAM names gets the prefixes; standard input stands for a stream the variable was
// inherited from.
TEST_P(JournalPrefix, MarksTheLinesOfTheStreamItNames) {
    const JournalCase& c = GetParam();
    // An existing but empty folder gives both lines at once: "Path found" as the information on
    // standard output and the empty catalogue as a warning on standard error.
    std::filesystem::create_directory(workDir() + "/devices.d");
    // The taken port supplies the error line on each stream and also makes the service end, so its
    // output is complete when it is compared.
    const PortHolder holder;
    ASSERT_TRUE(holder.ok());
    // JOURNAL_STREAM holds the device and inode numbers of a stream as "device:inode". The -L
    // makes stat follow the /proc link to the open file. $$ remains the process number of the
    // outer shell inside $( ), where standard output is a pipe, so descriptor 1 still means the
    // stream that the service will write to.
    const std::string exported = c.namedStream < 0
                                     ? "unset JOURNAL_STREAM"
                                     : "export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/" +
                                           std::to_string(c.namedStream) + ")";
    // The variable can be worked out only once the streams exist, so a shell is started in place
    // of the service and becomes the service afterwards.
    useServiceBinary("/bin/sh");
    // The argument after the command text becomes $0 and the rest "$@", so the shell runs the
    // service binary with --x. Because of exec the service keeps the shell's process and
    // descriptors, and the exit status seen below is its own. The unknown --x produces the first
    // warning.
    ServiceProcess& process =
        launch({"-c", exported + "; exec \"$0\" \"$@\"", VANTREL_SERVICE_BINARY, "--x"});
    EXPECT_EQ(process.waitForExit(), 0);
    EXPECT_TRUE(linesAre(process.stdoutLines(), c.out));
    EXPECT_TRUE(linesAre(process.stderrLines(), c.err));
}

const std::string kIgnoredX = std::string(text::kArgumentIgnored) + "--x";
const std::string kPathFound = "Path found: ./devices.d";
const std::string kStartError = text::kServerStartError;
const std::string kReason = "port 8383: Address already in use";

// The prefixes are syslog priorities: <6> for information, <4> for a warning and <3> for an error.
// Naming descriptor 1 marks only standard output and naming 2 only standard error. Descriptor 0
// sets the variable but matches neither, so the output is the same as with the variable unset.
const JournalCase kJournalCases[] = {
    {"Unset", -1, {kPathFound, kStartError}, {kIgnoredX, kEmptyWarning, kReason}},
    {"StandardOutput",
     1,
     {"<6>" + kPathFound, "<3>" + kStartError},
     {kIgnoredX, kEmptyWarning, kReason}},
    {"StandardError",
     2,
     {kPathFound, kStartError},
     {"<4>" + kIgnoredX, "<4>" + kEmptyWarning, "<3>" + kReason}},
    {"AnotherStream", 0, {kPathFound, kStartError}, {kIgnoredX, kEmptyWarning, kReason}},
};

INSTANTIATE_TEST_SUITE_P(Service, JournalPrefix, testing::ValuesIn(kJournalCases),
                         [](const testing::TestParamInfo<JournalCase>& item) {
                             return std::string(item.param.name);
                         });

}  // namespace
}  // namespace vantrel::test
