#pragma once

#include "support/ServiceProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

// One run of a program to its end, in `workDir`, with what it wrote.
struct ToolRun {
    std::optional<int> status;  // nothing: still running at the deadline (then killed)
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::string outText;
    std::string errText;
};

inline ToolRun runTool(const std::string& workDir, const std::string& binary,
                       std::vector<std::string> args,
                       std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    ServiceProcess process(workDir, std::move(args), binary);
    ToolRun run;
    run.status = process.waitForExit(deadline);
    run.out = process.stdoutLines();
    run.err = process.stderrLines();
    run.outText = process.stdoutText();
    run.errText = process.stderrText();
    return run;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vantrel::test
