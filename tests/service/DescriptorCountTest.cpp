// Failing requests give back every descriptor they took: after 1,000 requests of each failing
// kind (a port that does not exist, a device that never answers, a connection string that
// does not convert) the service holds exactly the descriptors it held before.
#include "link/ConnectionParams.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {
namespace {

constexpr int kRequestsPerKind = 1000;

const char* const kList = R"(DataPoints:
  - start: 0
    end: 2
    fields:
      - {type: uint16, gain: 1, mapping: {names: [power]}}
      - type: uint16
        address: 1
        unit: percent
        gain: 1
        mapping: {write: exportLimit}
)";

std::string connection(const std::string& port, int slave = 2) {
    return simulatedConnection(port, "INV-1", slave);
}

// Connection strings whose values do not convert, or that miss a key.
const std::vector<std::string> kBadConnections = {
    "modbusrtu://identifier=INV-1;port=/nowhere;baud=9600;parity=N;data=abc;stop=1;slaveid=2",
    "modbusrtu://identifier=INV-1;port=/nowhere;baud=fast;parity=N;data=8;stop=1;slaveid=2",
    "modbusrtu://identifier=INV-1;port=/nowhere;baud=9600;parity=N;data=8;stop=1;"
    "slaveid=99999999999",
    "modbusrtu://identifier=INV-1;port=/nowhere;baud=99999999999;parity=N;data=8;stop=1;slaveid=2",
    "identifier=INV-1;port=/nowhere",
};

std::size_t openDescriptors(int pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

Json::Value currentData(const std::string& connectionParams) {
    Json::Value params;
    params["connectionParams"] = connectionParams;
    params["block"] = -1;
    return rpcCall("getCurrentData", params);
}

Json::Value exportLimit(const std::string& connectionParams) {
    Json::Value params;
    params["connectionParams"] = connectionParams;
    params["value"] = 50;
    params["nominalPower"] = 0;
    return rpcCall("setExportLimit", params);
}

bool nullResult(const Json::Value& answer) {
    return answer.isMember("result") && answer["result"].isNull();
}

bool invalidParams(const Json::Value& answer) {
    return answer["error"]["code"] == -32602;
}

// Runs request(i) for i in [0, count) on `clients` threads at once; counts the answers that
// `expected` refuses.
int runConcurrently(int count, int clients, const std::function<Json::Value(int)>& request,
                    const std::function<bool(const Json::Value&)>& expected) {
    std::atomic<int> next{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                if (!expected(request(i))) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    return wrong;
}

class DescriptorCount : public ServiceFixture {
  protected:
    // A server-side connection is closed a moment after its answer went out, so the count is
    // read once it has come back to `expected`, or at the deadline.
    std::size_t settledCount(std::size_t expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::size_t count = openDescriptors(service().pid());
        while (count != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            count = openDescriptors(service().pid());
        }
        return count;
    }

    // The count once it has stayed the same for half a second.
    std::size_t stableCount() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::size_t count = openDescriptors(service().pid());
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - since < std::chrono::milliseconds(500) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::size_t now = openDescriptors(service().pid());
            if (now != count) {
                count = now;
                since = std::chrono::steady_clock::now();
            }
        }
        return count;
    }
};

TEST_F(DescriptorCount, FailingRequestsLeaveNoDescriptorOpen) {
    // A silent device costs the 0.5 s response timeout and a line takes one request at a time,
    // so the silent requests are spread over many lines.
    constexpr int kSilentLines = 25;
    std::vector<std::unique_ptr<SimulatedBus>> silent;
    for (int i = 0; i < kSilentLines; ++i) {
        silent.push_back(
            std::make_unique<SimulatedBus>("devices:\n  - slave: 2\n    silent: true\n"));
    }
    writeDefinitions("inverters.yaml", deviceListYaml({{"INV-1", "Vantrel", "VX", "inverter"}}));
    writeDataPointList("inverter", kList);
    start();
    const std::string missing = workDir() + "/no-such-tty";

    // One round of each kind first, so that what the service sets up once is in place.
    ASSERT_TRUE(nullResult(currentData(connection(missing))));
    ASSERT_TRUE(nullResult(exportLimit(connection(missing))));
    ASSERT_TRUE(nullResult(currentData(connection(silent[0]->port()))));
    ASSERT_TRUE(invalidParams(currentData(kBadConnections[0])));
    ASSERT_EQ(runConcurrently(
                  kSilentLines, kSilentLines,
                  [&](int i) { return currentData(connection(silent[i]->port())); }, nullResult),
              0);
    const std::size_t before = stableCount();

    EXPECT_EQ(runConcurrently(
                  kRequestsPerKind, 20,
                  [&](int i) {
                      return i % 2 ? exportLimit(connection(missing))
                                   : currentData(connection(missing));
                  },
                  nullResult),
              0)
        << "missing port";
    const std::size_t afterMissing = settledCount(before);
    EXPECT_EQ(runConcurrently(
                  kRequestsPerKind, kSilentLines,
                  [&](int i) { return currentData(connection(silent[i % kSilentLines]->port())); },
                  nullResult),
              0)
        << "silent device";
    const std::size_t afterSilent = settledCount(before);
    EXPECT_EQ(runConcurrently(
                  kRequestsPerKind, 20,
                  [&](int i) {
                      const std::string& text = kBadConnections[i % kBadConnections.size()];
                      return i % 2 ? exportLimit(text) : currentData(text);
                  },
                  invalidParams),
              0)
        << "bad connection string";
    const std::size_t afterBad = settledCount(before);

    std::cout << "open descriptors: before " << before << ", after missing ports " << afterMissing
              << ", after silent devices " << afterSilent << ", after bad connection strings "
              << afterBad << std::endl;
    EXPECT_EQ(afterMissing, before);
    EXPECT_EQ(afterSilent, before);
    EXPECT_EQ(afterBad, before);
    EXPECT_TRUE(service().running());
}

}  // namespace
}  // namespace vantrel::test
