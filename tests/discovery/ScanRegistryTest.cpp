// The registry of scans on its own: how long ended scans are remembered, and stopping every
// scan at once, as a service that shuts down does.
#include "common/RequestErrors.h"
#include "discovery/ScanRegistry.h"
#include "link/LineLock.h"
#include "support/Gate.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace vantrel::discovery {
namespace {

using Clock = std::chrono::steady_clock;
using State = ScanStatus::State;

// A plan that probes `port` at addresses `first` to `last`, as a definition of model M1 would.
ScanPlan probesOf(const std::string& port, int first, int last) {
    ScanPass pass;
    pass.candidate.identifier = "M1";
    pass.candidate.port = port;
    pass.candidate.baud = "9600";
    pass.candidate.parity = 'N';
    pass.candidate.data = 8;
    pass.candidate.stop = '1';
    pass.candidate.matchingLength = 2;
    pass.candidate.matchingValue = "AB";
    pass.first = first;
    pass.last = last;
    pass.manufacturer = "Alpha";
    pass.model = "B2";
    pass.line = LineLock::canonicalLine(port);
    ScanPlan plan;
    plan.probesTotal = pass.probes();
    plan.passes.push_back(pass);
    return plan;
}

void awaitState(ScanRegistry& scans, const std::string& id, State state) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (scans.status(id).status.state != state) {
        ASSERT_LT(Clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(ScanRegistry, ForgetsAnEndedScanOnceItsTimeIsUp) {
    ScanRegistry::Limits limits;
    limits.keptFor = std::chrono::milliseconds(300);
    ScanRegistry scans(limits);
    const std::string id = scans.start([] { return ScanPlan(); }, "discoverDevices");
    awaitState(scans, id, State::done);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            scans.status(id);
        } catch (const InvalidParams& e) {
            EXPECT_NE(std::string(e.what()).find(id), std::string::npos) << e.what();
            break;
        }
        ASSERT_LT(Clock::now(), deadline) << "the scan was never forgotten";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Background scans and a request's own scan all end after their probe in flight; the request
// gets the finds so far with the cancellation, and no scan starts afterwards.
TEST(ScanRegistry, CancelAllStopsEveryScanAndRefusesNewOnes) {
    const test::SimulatedBus bus("baud: 9600\ndevices:\n  - slave: 1\n    registers: {0: AB}\n");
    ScanRegistry scans;
    const auto longPlan = [&] { return probesOf(bus.port(), 1, 200); };
    const std::string first = scans.start(longPlan, "discoverDevices");
    const std::string second = scans.start(longPlan, "discoverAllDevices");
    auto here = std::async(std::launch::async, [&] {
        Json::Value result;
        try {
            scans.runHere(longPlan(), result);
        } catch (const ScanCancelled&) {
            return result;
        }
        return Json::Value("not cancelled");
    });
    awaitState(scans, first, State::running);
    while (scans.status(first).status.probesDone < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto before = Clock::now();
    scans.cancelAll();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));  // not 3 x 199 silent probes
    EXPECT_EQ(scans.status(first).status.state, State::cancelled);
    EXPECT_EQ(scans.status(first).status.finds.size(), 1u);
    EXPECT_EQ(scans.status(second).status.state, State::cancelled);
    ASSERT_EQ(here.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const Json::Value partial = here.get();
    EXPECT_TRUE(partial.isNull() || partial.size() == 1u) << partial;
    EXPECT_THROW(scans.start(longPlan, "discoverDevices"), std::runtime_error);
    Json::Value late;
    EXPECT_THROW(scans.runHere(longPlan(), late), ScanCancelled);
}

// Planning a scan reads the whole catalogue, which takes long for a large one: meanwhile the
// running scans can be listed and looked at, and a plan being made counts against the scans
// allowed at once.
TEST(ScanRegistry, AnswersWhileAScanIsPlanned) {
    const test::SimulatedBus bus("baud: 9600\ndevices:\n  - slave: 1\n    registers: {0: AB}\n");
    ScanRegistry::Limits limits;
    limits.running = 2;
    ScanRegistry scans(limits);
    const std::string first =
        scans.start([&] { return probesOf(bus.port(), 1, 200); }, "discoverDevices");
    test::Gate planning;
    auto second = std::async(std::launch::async, [&] {
        return scans.start(
            [&] {
                planning.enterAndWait();
                return ScanPlan();
            },
            "discoverAllDevices");
    });
    ASSERT_TRUE(planning.waitInside(1));
    // On a thread of its own, so that a registry that waits for the plan fails the test at
    // the deadline instead of holding it.
    auto looked = std::async(std::launch::async, [&] {
        const std::vector<RunningScan> running = scans.running();
        bool refused = false;
        try {
            scans.start([] { return ScanPlan(); }, "discoverDevices");
        } catch (const std::runtime_error&) {
            refused = true;
        }
        return running.size() == 1 && running[0].scanId == first &&
               scans.status(first).status.state == State::running && refused;
    });
    const bool answered = looked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    planning.open();
    ASSERT_TRUE(answered) << "the registry waited for the plan";
    EXPECT_TRUE(looked.get());
    const std::string id = second.get();
    awaitState(scans, id, State::done);
    EXPECT_EQ(scans.running().size(), 1u);
}

}  // namespace
}  // namespace vantrel::discovery
