#pragma once

#include "ServiceBuilds.h"
#include "support/ServiceProcess.h"

#include <chrono>
#include <memory>
#include <string>

namespace vantrel::bench {

// A service started for a figure, with the seconds from its fork to "Server started
// successfully" (negative when the line did not come).
struct TimedStart {
    std::unique_ptr<test::ServiceProcess> service;
    double seconds = -1;
};

// Starts `build` in `workDir` and waits for the line, looking every half millisecond (the
// test support's wait backs off to 20 ms steps, too coarse for a start-up of 0.1 s).
TimedStart startTimed(const ServiceBuild& build, const std::string& workDir,
                      std::chrono::milliseconds deadline = std::chrono::minutes(2));

}  // namespace vantrel::bench
