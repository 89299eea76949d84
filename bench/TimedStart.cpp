/*
 * Starts a service and polls its standard output until the start line appears, the process ends or
 * the deadline passes; in the last two cases the seconds keep their initial -1.
 */
#include "TimedStart.h"

#include "common/ConsoleText.h"

#include <thread>

namespace vantrel::bench {

TimedStart startTimed(const ServiceBuild& build, const std::string& workDir,
                      std::chrono::milliseconds deadline) {
    using Clock = std::chrono::steady_clock;
    // The newline is part of the search, so a line only partly written does not count yet.
    const std::string line = std::string(text::kServerStarted) + "\n";
    TimedStart start;
    // Taken before the process is created, so that creating it counts towards the figure.
    const auto begin = Clock::now();
    start.service =
        std::make_unique<test::ServiceProcess>(workDir, std::vector<std::string>{}, build.binary);
    const auto end = begin + deadline;
    while (Clock::now() < end) {
        // Checked before the output, so that a line written just before the end still counts.
        const bool alive = start.service->running();
        if (start.service->stdoutText().find(line) != std::string::npos) {
            start.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
            break;
        }
        if (!alive) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return start;
}

}  // namespace vantrel::bench
