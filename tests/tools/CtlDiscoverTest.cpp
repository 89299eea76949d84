// vantrel-ctl discover against the real service and a simulated line: the progress it shows
// (plain lines when its output is not a terminal, a bar on a pseudo-terminal), the finds table,
// the find numbers that read takes, and Ctrl-C cancelling the scan.

#include "support/ConsoleLines.h"
#include "support/HttpClient.h"
#include "support/ServiceFixture.h"
#include "support/SimulatedBus.h"
#include "tools/ToolRun.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {
namespace {

const std::string kCtl = VANTREL_BUILD_DIR "/vantrel-ctl";

// A model that answers "VM" at register 0, scanned at the addresses `first` to `last`.
std::string definitions(const std::string& port, int first, int last) {
    return "DeviceList:\n"
           "  - identifier: VM-1\n"
           "    manufacturer: Northwind\n"
           "    model: NW-1\n"
           "    dataPointList: meter\n"
           "    supportedInterfaces: [" +
           port +
           "]\n"
           "    baudRates: [9600]\n"
           "    slaveIdRange: [" +
           std::to_string(first) + ", " + std::to_string(last) +
           "]\n"
           "    parity: N\n"
           "    dataBits: 8\n"
           "    stopBits: 1\n"
           "    matchingReg: 0\n"
           "    matchingLength: 2\n"
           "    matchingValue: VM\n";
}

// Slave 3 is the one device on the line. Its register 0 holds the "VM" that the definition's
// matchingReg and matchingValue look for, so a scan whose range includes address 3 finds it there;
// register 10 is the value a later read shows.
const char* const kMap = R"(devices:
  - slave: 3
    registers:
      0: "VM"
      10: [230]
)";

// With a gain of 0.5 the raw 230 in register 10 reads as 115, so the expected table proves the
// gain was applied.
const char* const kList = R"(DataPoints:
  - start: 10
    end: 11
    fields:
      - type: uint16
        gain: 0.5
        mapping: {names: [voltage]}
)";

// Each test writes its own definitions, because the address range differs, and only then calls
// start(). The simulated line and the datapoint list are already in place by that time. The finds
// that discover keeps go to a cache folder under workDir(), where a later read in the same test
// looks up its number.
class CtlDiscoverTest : public ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the rest
        // would go on to set up a test that is not going to run.
        if (IsSkipped()) {
            return;
        }
        ::setenv("XDG_CACHE_HOME", (workDir() + "/cache").c_str(), 1);
        // The bus comes before any definitions, since they need its port().
        bus_ = std::make_unique<SimulatedBus>(kMap);
        writeDataPointList("meter", kList);
    }

    ToolRun ctl(std::vector<std::string> args) { return runTool(workDir(), kCtl, std::move(args)); }

    std::unique_ptr<SimulatedBus> bus_;
};

TEST_F(CtlDiscoverTest, ShowsProgressLinesThenTheFindsWhichReadTakesByNumber) {
    writeDefinitions("meters.yaml", definitions(bus_->port(), 1, 5));
    start();
    const ToolRun scan = ctl({"discover", "VM-1"});
    EXPECT_EQ(scan.status, 0) << scan.errText;
    ASSERT_FALSE(scan.err.empty());
    // Only the start is compared, as the rest of a progress line depends on how far the scan has
    // got.
    EXPECT_EQ(scan.err[0].rfind("scan: ", 0), 0u) << scan.errText;
    const std::string connection = "modbusrtu://identifier=VM-1;port=" + bus_->port() +
                                   ";baud=9600;parity=N;data=8;stop=1;slaveid=3";
    // The PORT column is as wide as the port's path, so the header is padded by the path's length
    // less the four letters of "PORT": a path of 10 characters gives 6 spaces, then the two that
    // part the columns.
    EXPECT_LINES(scan.out, {"#  MANUFACTURER  MODEL  PORT" +
                                std::string(bus_->port().size() - 4, ' ') + "  SLAVE  CONNECTION",
                            "1  Northwind     NW-1   " + bus_->port() + "  3      " + connection});

    // The number 1 stands for the connection string that the discover above kept, so this read
    // depends on that scan having run first.
    const ToolRun read = ctl({"read", "1"});
    EXPECT_EQ(read.status, 0) << read.errText;
    EXPECT_LINES(read.out, {"BLOCK  NAME     VALUE", "0      voltage  115"});

    const ToolRun json = ctl({"--json", "discover", "--all"});
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(json.err.empty()) << json.errText;
    const Json::Value status = parseJson(json.outText);
    EXPECT_EQ(status["state"], "done");
    EXPECT_EQ(status["finds"][0]["connectionParams"], connection);
}

// The program on a pseudo-terminal, as an integrator runs it.
class OnTerminal {
  public:
    // forkpty makes the new terminal the child's standard streams and its controlling terminal;
    // that is why a byte 3 written to master_ reaches the program as SIGINT. The pointers in argv
    // refer to the strings in args, which stay alive until execv replaces the child.
    explicit OnTerminal(const std::vector<std::string>& args) {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (const auto& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~OnTerminal() {
        // Once status_ is set the child has been reaped and its pid may belong to another process,
        // so only an unreaped child is killed and waited for.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    // Reads what the program wrote until `text` shows or the deadline passes.
    bool waitFor(const std::string& text, std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        // screen_ keeps everything read so far, so a text that has already appeared is found at
        // once, without reading.
        while (screen_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= until || !readSome(until)) {
                return false;
            }
        }
        return true;
    }
    // Types Ctrl-C: the terminal sends SIGINT to the program.
    void interrupt() const { (void)!::write(master_, "\x03", 1); }
    std::optional<int> waitForExit(std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        // The text searched for is one the program is not expected to print, so waitFor goes on
        // until the terminal hangs up or time runs out. Draining matters: a program blocked on a
        // full terminal buffer would not exit.
        waitFor("\x04never", deadline);  // reads to the end of the output
        while (!status_ && std::chrono::steady_clock::now() < until) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                // A death by signal is given as a shell gives it: SIGKILL (9) becomes 137. SIGINT
                // (2) becomes 130, the same as a plain exit with 130.
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return status_;
    }
    const std::string& screen() const { return screen_; }

  private:
    bool readSome(std::chrono::steady_clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd poller{master_, POLLIN, 0};
        // The time left is held at 0 or above, because poll takes a negative timeout as waiting
        // forever.
        if (::poll(&poller, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) {
            return false;  // the program ended and the terminal hung up
        }
        screen_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string screen_;
};

TEST_F(CtlDiscoverTest, CtrlCOnATerminalCancelsTheScanAndPrintsWhatWasFound) {
    // 247 addresses, nearly all silent: 25 s unless cancelled.
    writeDefinitions("meters.yaml", definitions(bus_->port(), 1, 247));
    start();
    OnTerminal terminal({kCtl, "discover", "VM-1"});
    // Slave 3 is near the start of the range, so the find shows long before the scan could end.
    ASSERT_TRUE(terminal.waitFor("1 found", std::chrono::seconds(10))) << terminal.screen();
    // A carriage return before the bracket is the bar being redrawn in place.
    EXPECT_NE(terminal.screen().find("\r["), std::string::npos) << terminal.screen();
    const auto pressed = std::chrono::steady_clock::now();
    terminal.interrupt();
    const auto status = terminal.waitForExit(std::chrono::seconds(10));
    const auto took = std::chrono::steady_clock::now() - pressed;
    EXPECT_EQ(status, 130) << terminal.screen();
    // Well under the 25 s of a full scan, so the program cannot have waited for it to finish.
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_NE(terminal.screen().find("vantrel-ctl: scan cancelled after "), std::string::npos)
        << terminal.screen();
    // The find made before Ctrl-C is still printed, with its connection string.
    EXPECT_NE(terminal.screen().find(";slaveid=3"), std::string::npos) << terminal.screen();

    // The service stopped probing: the line is free for a read at once.
    const ToolRun read = ctl({"read", "1"});
    EXPECT_EQ(read.status, 0) << read.errText;
}

}  // namespace
}  // namespace vantrel::test
