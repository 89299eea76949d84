/*
 * Runs a program as a child process and watches it from outside, through two output files and
 * waitpid(). The constructor forks, and the child sends its output to files in a private temporary
 * folder before it executes the program. The waiting methods poll: they reread the whole file or
 * ask running() again, with short pauses between. running() is the one place that records the exit
 * status, and the other methods build on it.
 */
#include "support/ServiceProcess.h"

#include "support/TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vantrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// A file that does not exist yet reads as empty text. That happens in normal use, because the
// child creates its output files after the fork while the parent may already be polling.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whole lines only: a line still being written (no line end yet) is left out.
std::vector<std::string> wholeLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The text "a\nb\npart" gives "a" and "b"; "part" appears in a later call, once its line end
    // is written.
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Follows the shell's convention: exit code 3 stays 3, and an end by SIGKILL (9) becomes 137.
int decodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// Short first, so a fast start costs little, then settling at 20 ms.
void pause(int& round) {
    // The steps are 1, 2, 4, 8, 16 and then 20 ms. Capping the exponent at 5 keeps the shift in
    // range however many rounds go by.
    const auto step = std::chrono::milliseconds(std::min(20, 1 << std::min(round, 5)));
    ++round;
    std::this_thread::sleep_for(step);
}

// Child side of fork: only async-signal-safe calls from here to exec.
[[noreturn]] void execChild(const char* workDir, const char* out, const char* err,
                            const char* binary, char* const* argv) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit code 126 marks a failed set-up and 127 a failed exec, so waitForExit() can tell them
    // apart unless the program uses these codes itself. Once the three descriptors are copied to
    // 0, 1 and 2, everything from 3 up is closed, so the program inherits none of the test's files
    // or sockets.
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
        ::chdir(workDir) != 0) {
        ::_exit(126);
    }
    ::close_range(3, ~0U, 0);
    ::execv(binary, argv);
    ::_exit(127);
}

}  // namespace

ServiceProcess::ServiceProcess(const std::string& workDir, std::vector<std::string> args,
                               const std::string& binary)
    : logDir_(std::make_unique<TempDir>()) {
    stdoutPath_ = logDir_->path() + "/stdout";
    stderrPath_ = logDir_->path() + "/stderr";
    // The program name must be in place before the pointers are taken, since inserting may move
    // the strings. The whole argument array is built before the fork because the child may not
    // allocate memory.
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        execChild(workDir.c_str(), stdoutPath_.c_str(), stderrPath_.c_str(), binary.c_str(),
                  argv.data());
    }
}

// running() reaps a child that has already ended, so the signal goes only to a process whose pid
// is still held. The wait then leaves no zombie behind, and the folder with the output files goes
// after it.
ServiceProcess::~ServiceProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // A signal handler may interrupt the wait, which is then simply taken up again.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ServiceProcess::running() {
    if (status_ || pid_ <= 0) {
        return false;
    }
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        // waitpid() hands out an exit status once, so it is kept here; later calls return early on
        // it.
        status_ = decodeStatus(status);
        return false;
    }
    return done == 0;
}

bool ServiceProcess::waitForStart(std::chrono::milliseconds deadline) {
    return waitForStdoutLine("Server started successfully", deadline);
}

bool ServiceProcess::waitForStdoutLine(const std::string& line, std::chrono::milliseconds deadline,
                                       std::size_t times) {
    const auto end = Clock::now() + deadline;
    for (int round = 0;; pause(round)) {
        // Checked before the output so that lines written just before the end still count.
        const bool alive = running();
        const auto lines = stdoutLines();
        // Lines are compared whole, so a line with extra text before or after does not count. The
        // deadline is tested after this, so even a zero deadline gets one look at the output.
        if (static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)) >= times) {
            return true;
        }
        if (!alive || Clock::now() >= end) {
            return false;
        }
    }
}

std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    for (int round = 0; running(); pause(round)) {
        // The process is left running when time is up; the caller may wait again, or leave the
        // killing to the destructor.
        if (Clock::now() >= end) {
            return std::nullopt;
        }
    }
    return status_;
}

std::vector<std::string> ServiceProcess::stdoutLines() const {
    return wholeLines(readAll(stdoutPath_));
}

std::vector<std::string> ServiceProcess::stderrLines() const {
    return wholeLines(readAll(stderrPath_));
}

std::string ServiceProcess::stdoutText() const {
    return readAll(stdoutPath_);
}

std::string ServiceProcess::stderrText() const {
    return readAll(stderrPath_);
}

long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // For "VmRSS:     5120 kB", stol() skips the blanks and stops at the unit, giving
            // 5120. A process that has ended but is not yet reaped has no such line and gives -1.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

}  // namespace vantrel::test
