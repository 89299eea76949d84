// RtuLink against the simulated RTU line: settings on the line, transfers, failure lines,
// release on every path, and the rules that keep one line clean and to one master at a time.

#include "link/RtuLink.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/ConsoleText.h"
#include "support/ConsoleLines.h"
#include "support/SimulatedBus.h"

namespace vantrel {
namespace {

using test::SimulatedBus;
using namespace std::chrono_literals;

ConnectionParams lineParams(const std::string& port, int slave, const std::string& baud = "9600",
                            char parity = 'N', int data = 8, char stop = '1') {
    ConnectionParams params;
    params.identifier = "Meter";
    params.port = port;
    params.baud = baud;
    params.parity = parity;
    params.data = data;
    params.stop = stop;
    params.slaveid = slave;
    return params;
}

LinkOptions timeoutOf(uint32_t micros) {
    LinkOptions options;
    options.responseTimeout = LinkOptions::Timeout{micros / 1000000, micros % 1000000};
    return options;
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? buffer : path;
}

// Waits (with a deadline) until bytes wait on the line for a master to read.
bool awaitQueuedInput(const std::string& port) {
    const int fd = ::open(port.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int queued = 0;
    while (::ioctl(fd, FIONREAD, &queued) == 0 && queued == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    ::close(fd);
    return queued > 0;
}

const char* kTwoMeters = R"(
devices:
  - slave: 2
    registers:
      0: [1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009]
      100: [1, 2, 3]
      200: [222]
    exception: {registers: [300], code: 2}
  - slave: 3
    registers:
      0: [3000, 3001, 3002, 3003, 3004, 3005, 3006, 3007, 3008, 3009]
)";

TEST(RtuLink, ReadsAndWritesHoldingRegisters) {
    SimulatedBus bus(kTwoMeters);
    {
        const auto link = RtuLink::open(lineParams(bus.port(), 2), LinkOptions{});
        ASSERT_NE(link, nullptr);
        std::vector<uint16_t> words;
        ASSERT_TRUE(link->readRegisters(100, 3, words)) << link->lastError();
        EXPECT_EQ(words, (std::vector<uint16_t>{1, 2, 3}));
        EXPECT_TRUE(link->writeRegister(101, 0xFFFF)) << link->lastError();
        EXPECT_TRUE(link->writeRegisters(102, {8, 9})) << link->lastError();
    }
    EXPECT_EQ(bus.readBack(2, 100, 4), (std::vector<uint16_t>{1, 0xFFFF, 8, 9}));
    EXPECT_LINES(
        bus.served(),
        {"served slave=2 fc=03 addr=100 count=3", "served slave=2 fc=06 addr=101 value=65535",
         "served slave=2 fc=10 addr=102 values=8,9", "served slave=2 fc=03 addr=100 count=4"});
}

TEST(RtuLink, AFailedTransferLeavesTheLinkUsable) {
    SimulatedBus bus(kTwoMeters);
    const auto link = RtuLink::open(lineParams(bus.port(), 2), LinkOptions{});
    ASSERT_NE(link, nullptr);
    std::vector<uint16_t> words;
    EXPECT_FALSE(link->readRegisters(300, 1, words));
    EXPECT_EQ(link->lastError(), "Illegal data address");
    EXPECT_FALSE(link->readRegisters(0, 126, words));  // the protocol's limit, never sent
    EXPECT_EQ(link->lastError(), "Too many data");
    EXPECT_FALSE(link->writeRegisters(0, std::vector<uint16_t>(124, 1)));
    EXPECT_EQ(link->lastError(), "Too many data");
    // Requests that cannot be framed are refused before the line.
    EXPECT_FALSE(link->readRegisters(0, 0, words));
    EXPECT_FALSE(link->readRegisters(-1, 1, words));
    EXPECT_FALSE(link->readRegisters(65535, 2, words));
    EXPECT_FALSE(link->writeRegister(65536, 1));
    EXPECT_FALSE(link->writeRegisters(5, {}));
    EXPECT_EQ(link->lastError(), "Invalid argument");
    ASSERT_TRUE(link->readRegisters(200, 1, words)) << link->lastError();
    EXPECT_EQ(words, std::vector<uint16_t>{222});
    EXPECT_LINES(bus.served(), {"exception slave=2 fc=03 addr=300 count=1 code=2",
                                "served slave=2 fc=03 addr=200 count=1"});
}

// Function 0x04: its own registers, the same refusals, errors and flush after a late answer.
TEST(RtuLink, ReadsInputRegistersWithTheHoldingReadsRules) {
    SimulatedBus bus(R"(
devices:
  - slave: 2
    registers: {0: [7, 7]}
    inputRegisters: {0: [41, 42], 100: [111], 200: [222]}
    exception: {registers: [300], code: 2}
    delay: {ms: 400, registers: [100]}
)");
    const auto link = RtuLink::open(lineParams(bus.port(), 2), timeoutOf(100000));
    ASSERT_NE(link, nullptr);
    std::vector<uint16_t> words;
    ASSERT_TRUE(link->readInputRegisters(0, 2, words)) << link->lastError();
    EXPECT_EQ(words, (std::vector<uint16_t>{41, 42}));
    EXPECT_FALSE(link->readInputRegisters(300, 1, words));
    EXPECT_EQ(link->lastError(), "Illegal data address");
    EXPECT_FALSE(link->readInputRegisters(0, 126, words));
    EXPECT_EQ(link->lastError(), "Too many data");
    EXPECT_FALSE(link->readInputRegisters(65535, 2, words));
    EXPECT_EQ(link->lastError(), "Invalid argument");
    EXPECT_FALSE(link->readInputRegisters(100, 1, words));  // answered too late
    ASSERT_TRUE(awaitQueuedInput(bus.port()));
    ASSERT_TRUE(link->readInputRegisters(200, 1, words)) << link->lastError();
    EXPECT_EQ(words, std::vector<uint16_t>{222});
    // The slave owed the late answer, so it was asked for something else first.
    EXPECT_LINES(
        bus.served(),
        {"served slave=2 fc=04 addr=0 count=2", "exception slave=2 fc=04 addr=300 count=1 code=2",
         "served slave=2 fc=04 addr=100 count=1", "served slave=2 fc=03 addr=200 count=1",
         "served slave=2 fc=04 addr=200 count=1"});
}

// modbus_set_slave refuses these and leaves the context without an address; a request on
// such a context would stop the process on an assertion inside the library.
class RtuLinkRefusedSlave : public testing::TestWithParam<int> {};

TEST_P(RtuLinkRefusedSlave, FailsEveryTransferAndSendsNothing) {
    SimulatedBus bus(kTwoMeters);
    auto link = RtuLink::open(lineParams(bus.port(), GetParam()), LinkOptions{});
    ASSERT_NE(link, nullptr);
    std::vector<uint16_t> words;
    EXPECT_FALSE(link->readRegisters(0, 1, words));
    EXPECT_FALSE(link->writeRegister(0, 1));
    EXPECT_FALSE(link->writeRegisters(0, {1, 2}));
    EXPECT_EQ(link->lastError(), "Invalid argument");
    link.reset();
    EXPECT_EQ(bus.readBack(2, 0, 1), std::vector<uint16_t>{1000});  // the line still works
    EXPECT_LINES(bus.served(), {"served slave=2 fc=03 addr=0 count=1"});
}

INSTANTIATE_TEST_SUITE_P(Addresses, RtuLinkRefusedSlave, testing::Values(248, 255, -1, 100000));

struct BaudCase {
    int lineBaud;
    const char* baudText;
    bool answered;
};

void PrintTo(const BaudCase& c, std::ostream* os) {
    *os << c.lineBaud << " vs \"" << c.baudText << "\"";
}

class RtuLinkBaud : public testing::TestWithParam<BaudCase> {};

TEST_P(RtuLinkBaud, ReachesTheLine) {
    const BaudCase& c = GetParam();
    SimulatedBus bus("baud: " + std::to_string(c.lineBaud) +
                     "\ndevices:\n  - slave: 2\n    registers: {0: [42]}\n");
    const auto link = RtuLink::open(lineParams(bus.port(), 2, c.baudText), timeoutOf(200000));
    ASSERT_NE(link, nullptr);
    std::vector<uint16_t> words;
    EXPECT_EQ(link->readRegisters(0, 1, words), c.answered) << link->lastError();
    EXPECT_EQ(bus.served().at(0).rfind(c.answered ? "served " : "ignored reason=baud", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RtuLinkBaud,
    testing::Values(BaudCase{19200, "9600", false}, BaudCase{19200, "19200", true},
                    BaudCase{9600, "   9600", true}, BaudCase{19200, "19200x", true},
                    BaudCase{9600, "+9600", true}, BaudCase{9600, "38400", false}));

struct SettingsCase {
    const char* baud;
    char stop;
    speed_t speed;
    bool twoStopBits;
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.baud << " " << c.stop;
}

class RtuLinkSettings : public testing::TestWithParam<SettingsCase> {};

// A pty keeps 8 data bits and no parity whatever a master asks, so only the rate and the stop
// bits can be seen on it.
TEST_P(RtuLinkSettings, ReachTheLine) {
    const SettingsCase& c = GetParam();
    SimulatedBus bus(kTwoMeters);
    const auto link =
        RtuLink::open(lineParams(bus.port(), 2, c.baud, 'E', 8, c.stop), LinkOptions{});
    ASSERT_NE(link, nullptr);
    // The settings belong to the line, so a second descriptor on it shows them.
    const int fd = ::open(bus.port().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&tio), c.speed);
    EXPECT_EQ(::cfgetispeed(&tio), c.speed);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
}

INSTANTIATE_TEST_SUITE_P(Lines, RtuLinkSettings,
                         testing::Values(SettingsCase{"19200", '2', B19200, true},
                                         SettingsCase{"9600", '1', B9600, false},
                                         SettingsCase{"115200", '1', B115200, false},
                                         SettingsCase{"4800", '2', B4800, true}));

struct FailureCase {
    const char* name;
    const char* port;  // empty: the simulated line
    char parity;
    bool report;
    std::string line;  // standard output, line end included
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RtuLinkFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(RtuLinkFailure, PrintsItsLineAndOpensNothing) {
    const FailureCase& c = GetParam();
    SimulatedBus bus(kTwoMeters);
    LinkOptions options;
    options.reportConnectFailure = c.report;
    testing::internal::CaptureStdout();
    const auto link =
        RtuLink::open(lineParams(*c.port ? c.port : bus.port(), 2, "9600", c.parity), options);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(out, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RtuLinkFailure,
    testing::Values(
        FailureCase{"missingPort", "/nonexistent/ttyUSB0", 'N', true,
                    std::string(text::kConnectionFailed) + "No such file or directory\n"},
        FailureCase{"missingPortQuiet", "/nonexistent/ttyUSB0", 'N', false, ""},
        FailureCase{"folder", "/", 'N', true,
                    std::string(text::kConnectionFailed) + "Is a directory\n"},
        FailureCase{"refusedParity", "", 'X', true, std::string(text::kContextFailed) + "\n"},
        FailureCase{"lowerCaseParity", "", 'e', false, std::string(text::kContextFailed) + "\n"}),
    [](const auto& item) { return std::string(item.param.name); });

TEST(RtuLink, BaudTextThatIsNoNumberThrowsBeforeTheLibrary) {
    testing::internal::CaptureStdout();
    // The port is missing too: a connect would have printed "Connection failed: ".
    EXPECT_THROW(RtuLink::open(lineParams("/nonexistent/tty", 2, "fast"), LinkOptions{}),
                 std::invalid_argument);
    EXPECT_THROW(RtuLink::open(lineParams("/nonexistent/tty", 2, "99999999999"), LinkOptions{}),
                 std::out_of_range);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dir != nullptr && ::readdir(dir) != nullptr) ++count;
    if (dir != nullptr) ::closedir(dir);
    return count;
}

TEST(RtuLink, ReleasesPortAndLineOnEveryPath) {
    SimulatedBus bus(kTwoMeters);
    const std::size_t before = openDescriptors();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 50; ++i) {
        {
            const auto link = RtuLink::open(lineParams(bus.port(), 2), LinkOptions{});
            ASSERT_NE(link, nullptr);
            std::vector<uint16_t> words;
            ASSERT_TRUE(link->readRegisters(0, 1, words));
            EXPECT_FALSE(link->readRegisters(300, 1, words));
        }
        EXPECT_EQ(RtuLink::open(lineParams(bus.port(), 2, "9600", 'X'), LinkOptions{}), nullptr);
        EXPECT_EQ(RtuLink::open(lineParams(bus.port() + ".gone", 2), LinkOptions{}), nullptr);
        EXPECT_THROW(RtuLink::open(lineParams(bus.port(), 2, "x"), LinkOptions{}),
                     std::invalid_argument);
        try {
            const auto link = RtuLink::open(lineParams(bus.port(), 3), LinkOptions{});
            ASSERT_NE(link, nullptr);
            throw std::runtime_error("operation failed while the link was open");
        } catch (const std::runtime_error&) {
        }
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(openDescriptors(), before);
    // Every path gave the line back: this thread may take it again.
    EXPECT_NE(RtuLink::open(lineParams(resolved(bus.port()), 2), LinkOptions{}), nullptr);
}

// A late answer to an exchange that timed out is still queued on the line when the next
// request goes out; it has the same shape as the next answer, so only discarding it keeps it
// from passing for that answer.
class RtuLinkLateAnswer : public testing::TestWithParam<bool> {};

TEST_P(RtuLinkLateAnswer, IsNeverTakenForTheNextAnswer) {
    const bool sameLink = GetParam();
    SimulatedBus bus(R"(
devices:
  - slave: 2
    registers: {100: [111], 200: [222]}
    delay: {ms: 400, registers: [100]}
)");
    auto link = RtuLink::open(lineParams(bus.port(), 2), timeoutOf(100000));
    ASSERT_NE(link, nullptr);
    std::vector<uint16_t> words;
    EXPECT_FALSE(link->readRegisters(100, 1, words));
    ASSERT_TRUE(awaitQueuedInput(bus.port()));  // the late answer is on the line now
    if (!sameLink) {
        link.reset();  // one thread holds a line once
        link = RtuLink::open(lineParams(bus.port(), 2), timeoutOf(1000000));
    }
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->readRegisters(200, 1, words)) << link->lastError();
    EXPECT_EQ(words, std::vector<uint16_t>{222});
}

INSTANTIATE_TEST_SUITE_P(Links, RtuLinkLateAnswer, testing::Bool(),
                         [](const auto& item) { return item.param ? "SameLink" : "NextLink"; });

// An answer from another slave is never taken, whatever its shape: the line is drained and the
// slave, whose own answer may still come, is asked for two registers (another form) before
// the request is sent again; a foreign answer to that too leaves it out of step, and the
// transfer fails. The next transfer asks it back in step first (three registers: one and two
// are owed), then gets its own answer.
TEST(RtuLink, AForeignAnswerIsRefusedAndTheSlaveAskedBackInStep) {
    SimulatedBus bus(R"(
devices:
  - slave: 2
    registers: {100: [111], 200: [222]}
    fault: {mode: wrongSlave, registers: [100]}
)");
    const auto link = RtuLink::open(lineParams(bus.port(), 2), timeoutOf(100000));
    ASSERT_NE(link, nullptr);
    std::vector<uint16_t> words;
    EXPECT_FALSE(link->readRegisters(100, 1, words));
    EXPECT_EQ(link->lastError(),
              "Response not from requested slave");  // what the read back in step met
    ASSERT_TRUE(link->readRegisters(200, 1, words)) << link->lastError();
    EXPECT_EQ(words, std::vector<uint16_t>{222});
    EXPECT_LINES(bus.served(), {"fault slave=2 fc=03 addr=100 count=1 mode=wrongSlave",
                                "fault slave=2 fc=03 addr=100 count=2 mode=wrongSlave",
                                "served slave=2 fc=03 addr=200 count=3",
                                "served slave=2 fc=03 addr=200 count=1"});
}

// Each case has a slave of its own: the line's state outlives a test, and a pty's path comes
// back in the next one.
struct NotAloneCase {
    const char* name;
    int slave;
    const char* requests;  // the requests of the device answered twice
    bool write;
    bool succeeds;
    const char* error;
    std::vector<std::string> lines;
};

void PrintTo(const NotAloneCase& c, std::ostream* os) {
    *os << c.name;
}

class RtuLinkAnswerNotAlone : public testing::TestWithParam<NotAloneCase> {};

// An answer followed by more bytes within the silent interval may be a late answer to an
// earlier request of the same form: it is not taken. A read is asked once more, once the
// slave is back in step; a write fails and is not sent again. A line whose answers keep
// coming twice fails the read too.
TEST_P(RtuLinkAnswerNotAlone, IsNotTaken) {
    const NotAloneCase& c = GetParam();
    SimulatedBus bus("devices:\n  - slave: " + std::to_string(c.slave) +
                     "\n    registers: {100: [7, 8]}\n"
                     "    fault: {mode: twice, registers: [100], requests: " +
                     c.requests + "}\n");
    const auto link = RtuLink::open(lineParams(bus.port(), c.slave), timeoutOf(500000));
    ASSERT_NE(link, nullptr);
    std::vector<uint16_t> words;
    const bool done =
        c.write ? link->writeRegisters(100, {7, 9}) : link->readRegisters(100, 2, words);
    EXPECT_EQ(done, c.succeeds);
    EXPECT_EQ(link->lastError(), c.error);
    if (c.succeeds) {
        EXPECT_EQ(words, (std::vector<uint16_t>{7, 8}));
    }
    EXPECT_TRUE(test::linesAre(bus.served(), c.lines));
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, RtuLinkAnswerNotAlone,
    testing::Values(NotAloneCase{"read",
                                 21,
                                 "[1]",
                                 false,
                                 true,
                                 "",
                                 {"fault slave=21 fc=03 addr=100 count=2 mode=twice",
                                  "served slave=21 fc=03 addr=100 count=1",
                                  "served slave=21 fc=03 addr=100 count=2"}},
                    NotAloneCase{"readOnANoisyLine",
                                 22,
                                 "[1, 3]",
                                 false,
                                 false,
                                 kAnswerNotAlone,
                                 {"fault slave=22 fc=03 addr=100 count=2 mode=twice",
                                  "served slave=22 fc=03 addr=100 count=1",
                                  "fault slave=22 fc=03 addr=100 count=2 mode=twice"}},
                    NotAloneCase{"write",
                                 23,
                                 "[1]",
                                 true,
                                 false,
                                 kAnswerNotAlone,
                                 {"fault slave=23 fc=10 addr=100 values=7,9 mode=twice"}}),
    [](const auto& item) { return std::string(item.param.name); });

TEST(RtuLink, AHealthyLineTakesEachAnswerAtOnceWithoutExtraRequests) {
    SimulatedBus bus(kTwoMeters);
    const auto link = RtuLink::open(lineParams(bus.port(), 2), LinkOptions{});
    ASSERT_NE(link, nullptr);
    std::vector<uint16_t> words;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(link->readRegisters(100, 3, words)) << link->lastError();
        EXPECT_EQ(words, (std::vector<uint16_t>{1, 2, 3}));
    }
    EXPECT_TRUE(link->writeRegister(200, 5)) << link->lastError();
    EXPECT_LINES(
        bus.served(),
        {"served slave=2 fc=03 addr=100 count=3", "served slave=2 fc=03 addr=100 count=3",
         "served slave=2 fc=03 addr=100 count=3", "served slave=2 fc=06 addr=200 value=5"});
}

// Many links from several threads on one line, naming it by two different paths: every read
// gets its own slave's words, which fails often when two masters talk at once.
TEST(RtuLink, LinksOnOneLineNeverInterleave) {
    SimulatedBus bus(kTwoMeters);
    const std::string names[] = {bus.port(), resolved(bus.port())};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const int slave = 2 + t % 2;
            for (int i = 0; i < 40; ++i) {
                const auto link =
                    RtuLink::open(lineParams(names[t / 2], slave), timeoutOf(2000000));
                std::vector<uint16_t> words;
                if (!link || !link->readRegisters(i % 5, 5, words) ||
                    words[0] != (slave == 2 ? 1000 : 3000) + i % 5) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Signals across threads, with a deadline so a broken lock fails the test instead of hanging.
class Flag {
  public:
    void set() {
        std::lock_guard<std::mutex> guard(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    bool await(std::chrono::milliseconds deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, deadline, [this] { return set_; });
    }
    bool isSet() {
        std::lock_guard<std::mutex> guard(mutex_);
        return set_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

TEST(RtuLink, ASecondLinkOnTheLineWaitsUntilTheFirstIsReleased) {
    SimulatedBus bus(kTwoMeters);
    auto first = RtuLink::open(lineParams(bus.port(), 2), LinkOptions{});
    ASSERT_NE(first, nullptr);
    Flag opened;
    std::vector<uint16_t> words;
    bool read = false;
    std::thread second([&] {
        const auto link = RtuLink::open(lineParams(resolved(bus.port()), 3), LinkOptions{});
        opened.set();
        read = link && link->readRegisters(0, 1, words);
    });
    EXPECT_FALSE(opened.await(300ms));  // only a broken lock lets it through this soon
    first.reset();
    EXPECT_TRUE(opened.await(20s));
    second.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(words, std::vector<uint16_t>{3000});
}

TEST(RtuLink, LinksOnDifferentLinesRunInParallel) {
    SimulatedBus lineA(kTwoMeters);
    SimulatedBus lineB(kTwoMeters);
    const auto held = RtuLink::open(lineParams(lineA.port(), 2), LinkOptions{});
    ASSERT_NE(held, nullptr);
    Flag done;
    bool read = false;
    std::thread other([&] {
        const auto link = RtuLink::open(lineParams(lineB.port(), 3), LinkOptions{});
        std::vector<uint16_t> words;
        read = link && link->readRegisters(0, 1, words) && words[0] == 3000;
        done.set();
    });
    // While line A stays held, line B must still be served.
    EXPECT_TRUE(done.await(20s));
    other.join();
    EXPECT_TRUE(read);
}

TEST(RtuLink, ASecondLinkOnItsOwnLineFromOneThreadIsRefused) {
    SimulatedBus bus(kTwoMeters);
    const auto first = RtuLink::open(lineParams(bus.port(), 2), LinkOptions{});
    ASSERT_NE(first, nullptr);
    EXPECT_THROW(RtuLink::open(lineParams(resolved(bus.port()), 3), LinkOptions{}),
                 std::logic_error);
}

}  // namespace
}  // namespace vantrel
