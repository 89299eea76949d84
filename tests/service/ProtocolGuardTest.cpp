// Which bodies the guard lets the network thread answer: exactly those on which the protocol
// handler runs no handler routed to the workers. Each body of the table is also given to the
// protocol handler, and the handlers that ran are counted, so the decision is checked against
// what the library really does, not against a copy of its rules.
#include "service/DeviceService.h"
#include "service/Interfaces.h"
#include "service/ProtocolGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <jsonrpccpp/common/exception.h>
#include <jsonrpccpp/server/abstractserver.h>
#include <jsonrpccpp/server/abstractserverconnector.h>

#include <ostream>
#include <stdexcept>
#include <string>

namespace vantrel {
namespace {

// Stands in for a real transport. The tests hand bodies straight to GetHandler(), so nothing has
// to listen or send, and each override just reports success.
class NullConnector : public jsonrpc::AbstractServerConnector {
  public:
    bool StartListening() override { return true; }
    bool StopListening() override { return true; }
    bool SendResponse(const std::string&, void*) override { return true; }
};

// Two methods and two notifications, one of each kind per route, with one declared parameter.
class CountingServer : public jsonrpc::AbstractServer<CountingServer> {
  public:
    // The base constructor installs the library's protocol handler in the connector, and it runs
    // before the member initialisers. GetHandler() therefore gives the guard that handler to wrap.
    // It has to be fetched before SetHandler below replaces it, or the guard would be given
    // itself.
    explicit CountingServer(jsonrpc::AbstractServerConnector& connector)
        : jsonrpc::AbstractServer<CountingServer>(connector), guard(connector.GetHandler()) {
        // From here on GetHandler() returns the guard, so bodies given to the connector's handler
        // pass through it first.
        connector.SetHandler(&guard);
        // The name and type pairs are variadic arguments, and the final nullptr ends them. Without
        // it the constructor would read past its arguments.
        const jsonrpc::Procedure quick("quick", jsonrpc::PARAMS_BY_NAME, jsonrpc::JSON_STRING,
                                       "name", jsonrpc::JSON_STRING, nullptr);
        const jsonrpc::Procedure device("device", jsonrpc::PARAMS_BY_NAME, jsonrpc::JSON_STRING,
                                        "port", jsonrpc::JSON_STRING, nullptr);
        // No return type is given, which makes this a notification. The nullptr ends an empty
        // parameter list.
        const jsonrpc::Procedure note("note", jsonrpc::PARAMS_BY_NAME, nullptr);
        const jsonrpc::Procedure slowNote("slowNote", jsonrpc::PARAMS_BY_NAME, nullptr);
        bindAndAddMethod(quick, &CountingServer::onQuick);
        bindAndAddMethod(device, &CountingServer::onDevice);
        bindAndAddNotification(note, &CountingServer::onNote);
        bindAndAddNotification(slowNote, &CountingServer::onSlowNote);
        guard.declare(quick, Route::AtOnce);
        // The procedure routed to the workers also gets a function that runs it directly. This is
        // how answerCall reaches onDevice for a call that has already been read, without the body
        // being parsed a second time. The slow notification below has no such function, and its
        // body is read again instead.
        guard.declare(
            device, Route::Worker,
            [this](const Json::Value& params, Json::Value& result) { onDevice(params, result); });
        guard.declare(note, Route::AtOnce);
        guard.declare(slowNote, Route::Worker);
    }

    // Leaves workerRuns alone, as does onNote: a count above zero can only come from onDevice or
    // onSlowNote.
    void onQuick(const Json::Value&, Json::Value& result) { result = "quick"; }
    // Answers, or raises what the port names.
    void onDevice(const Json::Value& params, Json::Value& result) {
        // Counted before anything can throw, so a call that ends in an error still counts as a run
        // of a worker handler.
        ++workerRuns;
        const std::string port = params["port"].asString();
        // Set before the exceptions below, so the result is already partly filled when one is
        // raised. Both ways of answering must then treat the half-built result alike to give the
        // same bytes.
        result["port"] = port;
        if (port == "rpc-error") {
            throw jsonrpc::JsonRpcException(-32001, "no answer");
        }
        if (port == "rpc-error-with-data") {
            // Here the partial result travels as the error's data, so the answer has to carry
            // {"port":"rpc-error-with-data"}.
            throw jsonrpc::JsonRpcException(-32002, "late", result);
        }
        if (port == "json-error") {
            throw Json::LogicError("not a number");
        }
        if (port == "other-error") {
            throw std::runtime_error("broken");
        }
        // An array and a real number in the result make the byte comparison cover nesting and
        // number formatting as well as plain strings.
        result["values"] = Json::arrayValue;
        result["values"].append(1.5);
    }
    void onNote(const Json::Value&) {}
    void onSlowNote(const Json::Value&) { ++workerRuns; }

    ProtocolGuard guard;
    // Each test builds its own server, so the count starts at 0 and covers only the body of that
    // case.
    int workerRuns = 0;
};

// One body with the decision expected for it. The flag readAgain matters only when atOnce is
// false, since a body answered at once leaves no call behind in either case.
struct TriageCase {
    const char* name;
    std::string body;
    // True also for bodies that are refused: producing the error runs no worker handler, so the
    // network thread may do it.
    bool atOnce;
    bool readAgain = false;  // needs a worker, which reads the body again
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the body,
// which may be thousands of brackets long.
void PrintTo(const TriageCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds a version 2.0 request around the method. The rest is pasted in unescaped after the
// method's closing quote, so it must be empty or begin with a comma: call("note",
// R"(,"params":{})") gives {"jsonrpc":"2.0","method":"note","params":{}}. Leaving out an id there
// makes the request a notification.
std::string call(const std::string& method, const std::string& rest) {
    return R"({"jsonrpc":"2.0","method":")" + method + "\"" + rest + "}";
}

const std::string kDevice = call("device", R"(,"params":{"port":"/dev/ttyS0"},"id":1)");
const std::string kQuick = call("quick", R"(,"params":{"name":""},"id":2)");

class Triage : public testing::TestWithParam<TriageCase> {};

// A call the triage keeps is answered from it with the very bytes the protocol handler gives
// for the body.
TEST_P(Triage, AnswersAtOnceExactlyWhatRunsNoWorkerHandler) {
    const TriageCase& c = GetParam();
    NullConnector connector;
    CountingServer server(connector);
    Json::Value call;
    // Must come before the body is handled, as it only decides. When a worker is needed it may
    // also fill in the call it has read.
    EXPECT_EQ(server.guard.answerableAtOnce(c.body, call), c.atOnce);
    std::string expected;
    connector.GetHandler()->HandleRequest(c.body, expected);
    // The real check of the decision: the body has now been handled, and the count tells whether a
    // worker handler ran.
    EXPECT_EQ(server.workerRuns == 0, c.atOnce) << "worker handlers run: " << server.workerRuns;
    // A call is kept only for a single device request. DeviceCall has both flags false, so the
    // call must be filled in. SlowNotification and BatchWithADeviceCall need a worker but set
    // readAgain, so it must stay null.
    EXPECT_EQ(call.isNull(), c.atOnce || c.readAgain);
    if (!call.isNull()) {
        std::string answer;
        server.guard.answerCall(call, answer);
        EXPECT_EQ(answer, expected);
        // HandleRequest ran onDevice once and answerCall ran it once more. A count of 1 would mean
        // the kept call was answered without its handler.
        EXPECT_EQ(server.workerRuns, 2);
    }
}

// The rows go in near pairs that differ in one detail. An id of 1.0 counts as an integer and
// reaches the handler, while 1.5 is refused and so is answered at once. A batch needs a worker as
// soon as one valid device call is in it, but not when its device call lacks the parameter. The
// 1200 nested arrays exceed JsonCpp's default depth limit, so the device call in the middle is
// never run. The names become parts of test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, Triage,
    testing::Values(
        TriageCase{"DeviceCall", kDevice, false},
        TriageCase{"DeviceCallWithCommentAndExtraMember",
                   "/* poll */ " + call("device", R"(,"params":{"port":"a","x":[1]},"id":"a")"),
                   false},
        TriageCase{"DeviceCallWithNullId", call("device", R"(,"params":{"port":"a"},"id":null)"),
                   false},
        TriageCase{"DeviceCallRaisingAnError",
                   call("device", R"(,"params":{"port":"rpc-error"},"id":"e1")"), false},
        TriageCase{"DeviceCallRaisingAnErrorWithData",
                   call("device", R"(,"params":{"port":"rpc-error-with-data"},"id":2)"), false},
        TriageCase{"DeviceCallRaisingAJsonError",
                   call("device", R"(,"params":{"port":"json-error"},"id":3)"), false},
        TriageCase{"DeviceCallRaisingAnotherError",
                   call("device", R"(,"params":{"port":"other-error"},"id":4)"), false},
        TriageCase{"DeviceCallWithIntegralRealId",
                   call("device", R"(,"params":{"port":"a"},"id":1.0)"), false},
        TriageCase{"DeviceCallWithFractionalId",
                   call("device", R"(,"params":{"port":"a"},"id":1.5)"), true},
        TriageCase{"DeviceCallWithObjectId", call("device", R"(,"params":{"port":"a"},"id":{})"),
                   true},
        TriageCase{"DeviceCallWithoutParameter", call("device", R"(,"params":{},"id":1)"), true},
        TriageCase{"DeviceCallWithMistypedParameter",
                   call("device", R"(,"params":{"port":5},"id":1)"), true},
        TriageCase{"DeviceCallWithPositionalParameters",
                   call("device", R"(,"params":["/dev/ttyS0"],"id":1)"), true},
        TriageCase{"DeviceCallWithNullParameters", call("device", R"(,"params":null,"id":1)"),
                   true},
        TriageCase{"DeviceCallWithoutParameters", call("device", R"(,"id":1)"), true},
        TriageCase{"DeviceCallAsNotification", call("device", R"(,"params":{"port":"a"})"), true},
        TriageCase{"DeviceCallOfVersion1",
                   R"({"jsonrpc":"1.0","method":"device","params":{"port":"a"},"id":1})", true},
        TriageCase{"DeviceCallWithoutVersion",
                   R"({"method":"device","params":{"port":"a"},"id":1})", true},
        TriageCase{"DeviceCallWithNumberAsMethod",
                   R"({"jsonrpc":"2.0","method":7,"params":{"port":"a"},"id":1})", true},
        TriageCase{"DeviceCallWithEscapedName",
                   R"({"jsonrpc":"2.0","method":"dev\u0069ce","params":{"port":"a"},"id":1})",
                   false},
        TriageCase{"QuickCall", kQuick, true},
        TriageCase{"QuickCallWithEscape", call("quick", R"(,"params":{"name":"a\"b"},"id":2)"),
                   true},
        TriageCase{"QuickCallNamingTheDeviceProcedure",
                   call("quick", R"(,"params":{"name":"device"},"id":2)"), true},
        TriageCase{"QuickNotification", call("note", R"(,"params":{})"), true},
        TriageCase{"SlowNotification", call("slowNote", R"(,"params":{"a":1})"), false, true},
        TriageCase{"SlowNotificationWithId", call("slowNote", R"(,"params":{},"id":1)"), true},
        TriageCase{"UnknownMethod", call("other", R"(,"params":{"port":"a"},"id":1)"), true},
        TriageCase{"EmptyBody", "", true}, TriageCase{"BrokenBody", "{", true},
        TriageCase{"Number", "5", true}, TriageCase{"EmptyBatch", "[]", true},
        TriageCase{"BatchOfQuickCalls", "[" + kQuick + "," + kQuick + "]", true},
        TriageCase{"BatchWithADeviceCall", "[" + kQuick + "," + kDevice + "]", false, true},
        TriageCase{"BatchOfRefusedCalls",
                   "[5,\"x\"," + call("device", R"(,"params":{},"id":1)") + "," + kQuick + "]",
                   true},
        TriageCase{"DeviceCallInsideTooDeepNesting",
                   std::string(1200, '[') + kDevice + std::string(1200, ']'), true}),
    [](const testing::TestParamInfo<TriageCase>& item) { return std::string(item.param.name); });

// The service's own table: only the procedures that never touch a serial line and return at
// once are answered on the network thread.
TEST(ServiceTriage, SendsEveryProcedureThatMayWaitForALineToTheWorkers) {
    // Both lists name paths inside a temporary folder, so definitions installed on the machine
    // play no part in the test.
    const test::TempDir empty;
    DeviceService service({empty.path() + "/devices.d"}, {empty.path() + "/"});
    NullConnector connector;
    Interfaces server(connector, service);
    // The cast checks that constructing Interfaces put a triage in front of the connector. The
    // assertion below has to stop the test on null, since the pointer is used right after it.
    const auto* triage = dynamic_cast<const RequestTriage*>(connector.GetHandler());
    ASSERT_NE(triage, nullptr);
    // One object serves all six methods, because extra members do no harm. A missing declared
    // parameter would: the call would be refused, a refusal is answered at once, and EXPECT_FALSE
    // would fail for the wrong reason.
    const std::string params =
        R"(,"params":{"connectionParams":"x","identifier":"x","scanId":"x"},"id":1)";
    for (const char* method : {"discoverDevices", "discoverAllDevices", "getCurrentData",
                               "setExportLimit", "startDiscovery", "cancelDiscovery"}) {
        Json::Value read;
        EXPECT_FALSE(triage->answerableAtOnce(call(method, params), read)) << method;
        EXPECT_EQ(read["method"], method) << "a worker answers the call as read";
    }
    for (const char* method :
         {"getSupportedModels", "getDiscoveryStatus", "getDataPointList", "getStatus"}) {
        // The parameters are complete here too. A refused call also counts as answerable at once,
        // so with a parameter missing this check would pass whatever route the method has.
        Json::Value read;
        EXPECT_TRUE(triage->answerableAtOnce(
            call(method, R"(,"params":{"name":"","scanId":"x","identifier":"x"},"id":1)"), read))
            << method;
    }
    // notifyServer is sent without an id, as a notification, and therefore stands outside the loop
    // of calls.
    Json::Value read;
    EXPECT_TRUE(triage->answerableAtOnce(call("notifyServer", R"(,"params":{})"), read));
}

}  // namespace
}  // namespace vantrel
