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

constexpr int kSlave = 1;
constexpr const char* kIdentifier = "INV-1";

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

class ExportLimitSteps : public ServiceFixture {
  protected:
    void startWith(const std::string& listYaml) {
        writeDefinitions("inverters.yaml",
                         deviceListYaml({{kIdentifier, "Vantrel", "VX", "inverter"}}));
        writeDataPointList("inverter", listYaml);
        start();
    }

    static std::string connection(const std::string& port) {
        ConnectionParams params;
        params.identifier = kIdentifier;
        params.port = port;
        params.baud = "9600";
        params.parity = 'N';
        params.data = 8;
        params.stop = '1';
        params.slaveid = kSlave;
        return formatConnectionParams(params);
    }

    // The request's "params": the connection, the limit, and whatever `extra` adds.
    static Json::Value limitParams(const SimulatedBus& bus, int value, int nominalPower,
                                   const Json::Value& extra = Json::Value()) {
        Json::Value params = extra.isNull() ? Json::Value(Json::objectValue) : extra;
        params["connectionParams"] = connection(bus.port());
        params["value"] = value;
        params["nominalPower"] = nominalPower;
        return params;
    }

    // The answer's body exactly as the service sent it.
    static std::string rawCall(const Json::Value& params) {
        Json::Value call;
        call["jsonrpc"] = "2.0";
        call["method"] = "setExportLimit";
        call["params"] = params;
        call["id"] = 1;
        HttpRequest request;
        request.body = compact(call);
        return httpRequest(request).body;
    }

    static Json::Value call(const Json::Value& params) { return parseJson(rawCall(params)); }

    // The simulator logs a request as its answer goes out, so its log may trail the answer.
    static std::vector<std::string> served(const SimulatedBus& bus, std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::string> lines = bus.served();
        while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lines = bus.served();
        }
        return lines;
    }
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

const char* kPlainDevice = R"(devices:
  - slave: 1
    registers:
      40: [7, 0xFFFF]
    exception: {registers: [101], code: 2}
)";

TEST_F(ExportLimitSteps, CatalogueAndRequestWithoutTheNewKeysAreAnsweredAndServedAsBefore) {
    SimulatedBus bus(kPlainDevice);
    startWith(kPlainList);

    EXPECT_EQ(rawCall(limitParams(bus, 57, 5000)),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"reason\":\"none\",\"state\":"
              "\"successful\"}}\n");
    EXPECT_EQ(served(bus, 4), (std::vector<std::string>{
                                  "served slave=1 fc=06 addr=10 value=570",
                                  "exception slave=1 fc=10 addr=100 values=0,2850 code=2",
                                  "served slave=1 fc=03 addr=41 count=1",
                                  "served slave=1 fc=06 addr=40 value=570",
                              }));
}

}  // namespace
}  // namespace vantrel::test
