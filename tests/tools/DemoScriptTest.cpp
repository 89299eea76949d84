// scripts/demo.sh as a newcomer runs it: it shows the main job against the simulated line,
// and when it ends, by its own clock or by Ctrl-C, nothing it started is left: no process,
// no folder.

#include "support/ConsoleLines.h"
#include "support/Isolation.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Runs the demo script as a child process and checks what it prints and what it leaves behind. One
// test lets the script end after a set time, the other interrupts it once it reports that it is
// serving. Both read the working folder from the script's own output and then require that the
// folder is gone, that the temporary folder around it is empty and that no process still uses it.
const std::string kDemo = VANTREL_SOURCE_DIR "/scripts/demo.sh";

// The demo with the test's binaries (no install, no build) and its folder made in `tmp`.
std::vector<std::string> demoCommand(const std::string& tmp, const char* seconds) {
    // The command is run through /usr/bin/env, which takes leading NAME=value words as environment
    // settings and executes the first word that is not one. The settings therefore have to stand
    // before bash.
    std::vector<std::string> command = {"BUILD_DIR=" VANTREL_BUILD_DIR, "VANTREL_DEMO_BUILD=no",
                                        "TMPDIR=" + tmp};
    // A null pointer adds no time setting, which is how the Ctrl-C test asks for a demo that keeps
    // serving.
    if (seconds != nullptr) {
        command.push_back(std::string("VANTREL_DEMO_SECONDS=") + seconds);
    }
    command.insert(command.end(), {"bash", kDemo});
    return command;
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Processes whose working folder or command line lies in `folder`, other than this one.
std::vector<std::string> processesUsing(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code, a /proc that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        // Names in /proc that are not all digits are not processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(::getpid())) {
            continue;
        }
        // A process may end after it was listed, or its link may be unreadable; the path is then
        // empty and matches no folder name.
        std::error_code linkError;
        const std::string cwd = fs::read_symlink(entry.path() / "cwd", linkError).string();
        std::string cmdline = fileText(entry.path() / "cmdline");
        for (char& c : cmdline) {
            // The kernel separates the arguments with zero bytes; spaces make the line readable in
            // a failure message.
            c = c == '\0' ? ' ' : c;
        }
        // The folder must not be empty, since an empty prefix would match each process.
        if (cwd.rfind(folder, 0) == 0 || cmdline.find(folder) != std::string::npos) {
            found.push_back(pid + ": " + cmdline);
        }
    }
    return found;
}

std::string workingFolder(const std::vector<std::string>& out) {
    const auto lines = linesStartingWith(out, "Working folder: ");
    // An empty result means the script never printed its folder; expectNothingLeft fails on that.
    return lines.empty() ? std::string() : lines[0].substr(std::string("Working folder: ").size());
}

class DemoScript : public testing::Test {
  protected:
    void SetUp() override {
        // The demo's service takes port 8383: only in a network namespace of the test's own.
        VANTREL_REQUIRE_ISOLATION();
    }

    // Nothing of the demo remains: its folder is gone and no process uses it.
    void expectNothingLeft(const std::string& folder) {
        // Without this check an empty name would pass as a folder that no longer exists.
        ASSERT_FALSE(folder.empty());
        // Shows that the script made its folder under the TMPDIR it was given, so the checks below
        // look in the right place.
        EXPECT_EQ(folder.rfind(tmp_.path() + "/", 0), 0u) << folder;
        EXPECT_FALSE(fs::exists(folder)) << folder;
        EXPECT_TRUE(fs::is_empty(tmp_.path()));
        // Searches by the outer temporary folder, which also finds a process that uses some other
        // path inside it.
        const auto left = processesUsing(tmp_.path());
        // The message is evaluated only when the check fails, and then there is a first entry to
        // print.
        EXPECT_TRUE(left.empty()) << left.front();
    }

    // Kept apart from tmp_, which has to be empty at the end.
    TempDir run_;
    TempDir tmp_;
};

TEST_F(DemoScript, ShowsTheMainJobThenEndsEverythingItStarted) {
    ServiceProcess demo(run_.path(), demoCommand(tmp_.path(), "1"), "/usr/bin/env");
    const auto status = demo.waitForExit(std::chrono::minutes(3));
    ASSERT_TRUE(status.has_value()) << demo.stdoutText();
    EXPECT_EQ(*status, 0) << demo.stdoutText() << demo.stderrText();
    const std::string out = demo.stdoutText();
    // Each piece is searched on its own, so their order in the output is not checked. The 6000 W
    // are 60 percent of 10000 W, and the 1000 in the reverted line is 100 percent in tenths.
    for (const char* shown : {"\"VM-3PH\": \"Northwind Metering, NW-3P80\"",
                              "identifier=VM-3PH;port=",
                              "identifier=VI-PCT;port=",
                              "identifier=VI-W32;port=",
                              "\"voltageL1\": 230.1",
                              "identifier=VM-DIN1;port=",
                              "identifier=VI-SUNSPEC;port=",
                              "\"PhVphA\": 231.1",
                              "\"manufacturer\": \"Larkspur Energy\"",
                              "\"state\": \"successful\"",
                              "running: ",
                              "done: 100 of 100 probes, 5 found, ",
                              "\"exportLimitPercent\": 60.0",
                              "\"exportLimitW\": 6000.0",
                              "\"WMaxLimPct_RvrtTms\": 60.0",
                              "\"exportLimitEnabled\": 1.0",
                              "\"writes\"",
                              "reverted slave=5 addr=40127 values=1000",
                              "/vantrel-ctl models",
                              "/vantrel-ctl discover --all",
                              "/vantrel-ctl read 1",
                              "Ctrl-C ends it earlier"}) {
        EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
    }
    expectNothingLeft(workingFolder(demo.stdoutLines()));
}

TEST_F(DemoScript, CtrlCEndsEverythingItStarted) {
    ServiceProcess demo(run_.path(), demoCommand(tmp_.path(), nullptr), "/usr/bin/env");
    ASSERT_TRUE(demo.waitForStdoutLine(
        "The service keeps serving at http://127.0.0.1:8383; try the requests above yourself. "
        "Ctrl-C ends it.",
        std::chrono::minutes(3)))
        << demo.stdoutText() << demo.stderrText();
    const std::string folder = workingFolder(demo.stdoutLines());
    // Proves that there was something to end; otherwise finding nothing afterwards would say
    // little.
    EXPECT_FALSE(processesUsing(folder).empty());  // the simulator and the service
    ::kill(demo.pid(), SIGINT);
    // The signal went to the script's process alone, while a terminal sends Ctrl-C to the whole
    // foreground group. The script therefore has to stop its children itself.
    const auto status = demo.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    // 130 is the shell convention for an end by signal: 128 plus 2 for SIGINT.
    EXPECT_EQ(*status, 130);
    expectNothingLeft(folder);
}

}  // namespace
}  // namespace vantrel::test
