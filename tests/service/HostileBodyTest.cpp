// Bodies that the protocol handler's JSON reader does not fail on but raises on: nesting deeper
// than its stack limit. They get the parse error like any other body that cannot be read, both
// from the protocol handler in process and from the service over HTTP.

#include <gtest/gtest.h>
#include <jsonrpccpp/server/abstractserverconnector.h>

#include <string>

#include "service/DeviceService.h"
#include "service/Interfaces.h"
#include "support/ServiceFixture.h"
#include "support/TempDir.h"

namespace vantrel::test {
namespace {

const std::string kParseError =
    "{\"error\":{\"code\":-32700,\"message\":\"JSON_PARSE_ERROR: The JSON-Object is not "
    "JSON-Valid\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n";

const std::string kModelsCall =
    "{\"jsonrpc\":\"2.0\",\"method\":\"getSupportedModels\",\"params\":{\"name\":\"\"},\"id\":1}";
const std::string kModelsAnswer = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":null}\n";

std::string nested(int depth, const std::string& inner = "") {
    return std::string(static_cast<std::size_t>(depth), '[') + inner +
           std::string(static_cast<std::size_t>(depth), ']');
}

// Bodies whose nesting is beyond the reader's limit, in several places of a request.
const std::string kDeepBodies[] = {
    nested(5000),
    std::string(5000, '['),
    "{\"jsonrpc\":\"2.0\",\"method\":\"getSupportedModels\",\"id\":1,\"params\":{\"name\":" +
        nested(1200) + "}}",
    "[" + kModelsCall + "," + nested(1200) + "]",
};

class CapturingConnector : public jsonrpc::AbstractServerConnector {
  public:
    bool StartListening() override { return true; }
    bool StopListening() override { return true; }
    bool SendResponse(const std::string& response, void*) override {
        answer = response;
        return true;
    }
    std::string answer;
};

TEST(HostileBody, DeepNestingGetsTheParseErrorInProcess) {
    const TempDir empty;
    DeviceService service({empty.path() + "/devices.d"}, {empty.path() + "/"});
    CapturingConnector connector;
    Interfaces server(connector, service);
    for (const auto& body : kDeepBodies) {
        connector.answer.clear();
        EXPECT_NO_THROW(connector.OnRequest(body, nullptr)) << body.substr(0, 40);
        EXPECT_EQ(connector.answer, kParseError) << body.substr(0, 40);
    }
    connector.OnRequest(kModelsCall, nullptr);
    EXPECT_EQ(connector.answer, kModelsAnswer);
}

class HostileBodyOverHttp : public ServiceFixture {};

TEST_F(HostileBodyOverHttp, DeepNestingGetsTheParseError) {
    start();
    for (const auto& body : kDeepBodies) {
        HttpRequest request;
        request.body = body;
        const HttpResponse response = httpRequest(request);
        EXPECT_EQ(response.status, 200) << body.substr(0, 40);
        EXPECT_EQ(response.headers.at("content-type"), "application/json");
        EXPECT_EQ(response.body, kParseError) << body.substr(0, 40);
    }
    HttpRequest normal;
    normal.body = kModelsCall;
    EXPECT_EQ(httpRequest(normal).body, kModelsAnswer);
    EXPECT_TRUE(service().running());
}

}  // namespace
}  // namespace vantrel::test
