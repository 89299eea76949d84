#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

using namespace std::chrono_literals;

class TempDir;

// The real service binary, started in `workDir` with its standard output and error captured.
// Runs in the test process's own network and mount namespaces (see Isolation.h), so port
// 8383 and the absolute catalogue folders belong to this test alone. The destructor kills
// and reaps it if it still runs.
class ServiceProcess {
  public:
    explicit ServiceProcess(const std::string& workDir, std::vector<std::string> args = {},
                            const std::string& binary = VANTREL_SERVICE_BINARY);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // True once "Server started successfully" was printed; false if the process ended or
    // the deadline passed first.
    bool waitForStart(std::chrono::milliseconds deadline = 30s);
    // The exit status once the process ended by itself (a signal gives 128 + signal number);
    // nothing if it still runs at the deadline.
    std::optional<int> waitForExit(std::chrono::milliseconds deadline = 30s);
    // Waits until standard output holds this exact line, `times` times at least. A line that a
    // network thread prints (a notification's) may come after the answer.
    bool waitForStdoutLine(const std::string& line, std::chrono::milliseconds deadline = 10s,
                           std::size_t times = 1);

    // Whole lines written so far, line ends removed.
    std::vector<std::string> stdoutLines() const;
    std::vector<std::string> stderrLines() const;
    // Everything written so far, as written.
    std::string stdoutText() const;
    std::string stderrText() const;

    pid_t pid() const { return pid_; }
    bool running();

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string stdoutPath_;
    std::string stderrPath_;
    std::unique_ptr<TempDir> logDir_;  // holds the two output files
};

// The resident memory (VmRSS) of process `pid` in kB; -1 when it cannot be read.
long residentKb(pid_t pid);

}  // namespace vantrel::test
