// The simulated RTU line against a plain libmodbus master: what it answers, what it refuses,
// and the misbehaviours the fault drills rely on.

#include "link/ModbusContext.h"
#include "support/SimulatedBus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {
namespace {

// A bare master on the simulated port; each call gives "" on success or the library's error.
class Master {
  public:
    // The speed has to match the map's baud, or the simulator ignores the requests; the default
    // fits kMeter. Tests that expect silence wait for the whole timeout, so it is kept short.
    Master(const std::string& port, int slave, int baud = 9600, int timeoutMs = 300)
        : ctx_(ModbusContext::rtu(port, baud, 'N', 8, 1)) {
        modbus_set_slave(ctx_.get(), slave);
        modbus_set_response_timeout(ctx_.get(), 0, static_cast<uint32_t>(timeoutMs) * 1000);
        connected_ = ctx_.connect();
        // Drops bytes that are still waiting on the port, such as a late answer to an earlier
        // master, which the next read would otherwise take for its own.
        if (connected_) modbus_flush(ctx_.get());
    }
    bool connected() const { return connected_; }
    std::string read(int address, int count, std::vector<uint16_t>& words) {
        // Sized before the call because libmodbus writes through the bare pointer; the words stay
        // zero when the read fails.
        words.assign(count, 0);
        return verdict(modbus_read_registers(ctx_.get(), address, count, words.data()));
    }
    std::string readInputs(int address, int count, std::vector<uint16_t>& words) {
        words.assign(count, 0);
        return verdict(modbus_read_input_registers(ctx_.get(), address, count, words.data()));
    }
    std::string write(int address, uint16_t value) {
        return verdict(modbus_write_register(ctx_.get(), address, value));
    }
    // The type of the argument picks the function: a single value goes out as function 06, a
    // vector as function 16, which the log shows in hexadecimal as fc=10.
    std::string write(int address, const std::vector<uint16_t>& words) {
        return verdict(modbus_write_registers(ctx_.get(), address, static_cast<int>(words.size()),
                                              words.data()));
    }

  private:
    // Has to be given the result directly, as errno holds the reason only until the next call
    // changes it.
    static std::string verdict(int rc) { return rc == -1 ? modbus_strerror(errno) : ""; }
    ModbusContext ctx_;
    bool connected_ = false;
};

// Both slaves hold register 100 with different values, so mixed-up devices would show. The text at
// 0x3000 takes one register per character, 7 in all.
const char* kMeter = R"(
baud: 9600
devices:
  - slave: 2
    registers:
      100: [123, 0xFFFF, 1, 2]
      0x3000: "SOLAR-X"
  - slave: 5
    registers:
      100: [7]
)";

TEST(RtuSim, AnswersReadsAndWritesOfItsDevicesAndLogsThem) {
    SimulatedBus bus(kMeter);
    Master master(bus.port(), 2);
    ASSERT_TRUE(master.connected());
    std::vector<uint16_t> words;
    EXPECT_EQ(master.read(100, 5, words), "");
    EXPECT_EQ(words, (std::vector<uint16_t>{123, 0xFFFF, 1, 2, 0}));  // 104 is unmapped
    EXPECT_EQ(master.read(0x3000, 7, words), "");
    EXPECT_EQ(words, (std::vector<uint16_t>{'S', 'O', 'L', 'A', 'R', '-', 'X'}));
    EXPECT_EQ(master.write(101, 57), "");
    EXPECT_EQ(master.write(102, std::vector<uint16_t>{0, 58}), "");
    EXPECT_EQ(bus.readBack(2, 100, 4), (std::vector<uint16_t>{123, 57, 0, 58}));
    EXPECT_EQ(bus.readBack(5, 100, 2), (std::vector<uint16_t>{7, 0}));  // its own registers
    // The whole log is compared, so the two reads made by readBack appear in it too. Addresses are
    // logged in decimal, 0x3000 as 12288, and function codes in hexadecimal.
    EXPECT_EQ(bus.served(), (std::vector<std::string>{
                                "served slave=2 fc=03 addr=100 count=5",
                                "served slave=2 fc=03 addr=12288 count=7",
                                "served slave=2 fc=06 addr=101 value=57",
                                "served slave=2 fc=10 addr=102 values=0,58",
                                "served slave=2 fc=03 addr=100 count=4",
                                "served slave=5 fc=03 addr=100 count=2",
                            }));
}

using Bytes = std::vector<uint8_t>;

// Appends the CRC-16 of Modbus RTU, which starts at 0xFFFF and takes each byte lowest bit first.
// The frame 01 03 00 00 00 01, for example, gets 84 0A. The argument is a copy, so the caller's
// frame is not changed.
Bytes withCrc(Bytes frame) {
    uint16_t crc = 0xFFFF;
    for (const uint8_t byte : frame) {
        crc ^= byte;
        // The lowest bit is tested before the shift; when it was 1, the shifted value is combined
        // with the reversed polynomial 0xA001.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    // The CRC goes low byte first, unlike addresses and values in the same frame, which go high
    // byte first.
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// For frames sent without a master there may be no answer to wait for, so the log is the sign that
// the simulator has dealt with them. Gives false after 10 seconds; more lines than asked for are
// fine too.
bool awaitLogLines(const SimulatedBus& bus, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (bus.served().size() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reads until `count` bytes came or the line stayed quiet for a while.
Bytes readBytes(int fd, std::size_t count) {
    Bytes bytes;
    pollfd p{fd, POLLIN, 0};
    // The 2 seconds start anew with each chunk. A chunk is kept whole, so the result can be longer
    // than count, and surplus bytes then show up in the comparison.
    while (bytes.size() < count && ::poll(&p, 1, 2000) > 0) {
        uint8_t chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // End of file or an error ends the reading with what has come so far.
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

// One frame sent byte for byte, with the reaction expected from the simulator; an empty answer
// stands for silence.
struct RawCase {
    const char* name;
    Bytes sent;
    Bytes answer;  // what comes back before the answer to the next, valid request
    const char* logged;
};

void PrintTo(const RawCase& c, std::ostream* os) {
    *os << c.name;
}

class RtuSimRawFrames : public testing::TestWithParam<RawCase> {};

TEST_P(RtuSimRawFrames, AreJudgedAsADeviceWould) {
    const RawCase& c = GetParam();
    SimulatedBus bus(kMeter);
    // Opened without libmodbus, which would not send the malformed frames. O_NOCTTY keeps the port
    // from becoming the controlling terminal of the test, and O_NONBLOCK keeps a read from
    // hanging.
    const int fd = ::open(bus.port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    // RTU frames are told apart by the silence between them, so the first one must be dealt with
    // before the probe is sent, or the two could be taken for one frame.
    ASSERT_TRUE(awaitLogLines(bus, 1));
    // A valid request after it shows that nothing else was sent in between.
    const Bytes probe = withCrc({2, 0x03, 0, 100, 0, 1});
    ASSERT_EQ(::write(fd, probe.data(), probe.size()), static_cast<ssize_t>(probe.size()));
    // The expected bytes are the case's answer and, directly behind it, the 7 bytes that answer
    // the probe. For an ignored or broadcast frame just those 7 may arrive.
    Bytes expected = c.answer;
    const Bytes probeAnswer = withCrc({2, 0x03, 2, 0, 123});
    expected.insert(expected.end(), probeAnswer.begin(), probeAnswer.end());
    EXPECT_EQ(readBytes(fd, expected.size()), expected);
    ::close(fd);
    // Only the first line belongs to the case, since the probe is logged as well.
    EXPECT_EQ(bus.served().at(0), c.logged);
}

// Flips one bit of the last CRC byte, so length and content stay valid and the checksum alone is
// wrong. The frame must not be empty.
Bytes damaged(Bytes frame) {
    frame.back() ^= 0x01;
    return frame;
}

// An exception answer repeats the function with its top bit set: 0x2B becomes 0xAB, 0x10 becomes
// 0x90. byteCountMismatch announces 2 registers, which take 4 bytes, but states and carries 3. The
// broadcast writes to register 7 and so leaves register 100 as the probe expects it.
INSTANTIATE_TEST_SUITE_P(
    Frames, RtuSimRawFrames,
    testing::Values(
        RawCase{"read", withCrc({2, 0x03, 0, 101, 0, 1}), withCrc({2, 0x03, 2, 0xFF, 0xFF}),
                "served slave=2 fc=03 addr=101 count=1"},
        RawCase{"unknownFunction", withCrc({2, 0x2B, 0x0E, 1, 0}), withCrc({2, 0xAB, 1}),
                "exception slave=2 fc=2B code=1"},
        RawCase{"byteCountMismatch", withCrc({2, 0x10, 0, 100, 0, 2, 3, 0, 1, 2}),
                withCrc({2, 0x90, 3}), "exception slave=2 fc=10 malformed code=3"},
        RawCase{"zeroCount", withCrc({2, 0x03, 0, 100, 0, 0}), withCrc({2, 0x83, 3}),
                "exception slave=2 fc=03 addr=100 count=0 code=3"},
        RawCase{
            "badCrc", damaged(withCrc({2, 0x03, 0, 100, 0, 1})), {}, "ignored reason=crc bytes=8"},
        RawCase{"cutShort", {2, 0x03, 0}, {}, "ignored reason=short bytes=3"},
        RawCase{"broadcastWrite",
                withCrc({0, 0x06, 0, 7, 0, 5}),
                {},
                "broadcast slave=0 fc=06 addr=7 value=5"}),
    [](const auto& item) { return std::string(item.param.name); });

TEST(RtuSim, BroadcastWritesReachEveryDevice) {
    SimulatedBus bus(kMeter);
    const int fd = ::open(bus.port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Function 0x10 to address 0: from register 200 on, 2 registers in 4 bytes, with the values 8
    // and 9.
    const Bytes write = withCrc({0, 0x10, 0, 200, 0, 2, 4, 0, 8, 0, 9});
    ASSERT_EQ(::write(fd, write.data(), write.size()), static_cast<ssize_t>(write.size()));
    ::close(fd);
    // A broadcast gets no answer, so the log line is what tells that the write has been carried
    // out before the registers are read.
    ASSERT_TRUE(awaitLogLines(bus, 1));
    // Register 200 is in neither device's map, so the values can only come from the broadcast.
    EXPECT_EQ(bus.readBack(2, 200, 2), (std::vector<uint16_t>{8, 9}));
    EXPECT_EQ(bus.readBack(5, 200, 2), (std::vector<uint16_t>{8, 9}));
}

// One way for slave 3 to misbehave, described from both ends: the error the master gets and the
// line the simulator logs.
struct Misbehaviour {
    const char* name;
    const char* device;  // YAML lines of slave 3
    int address;
    const char* error;   // what the master sees
    const char* logged;  // the simulator's line
};

void PrintTo(const Misbehaviour& m, std::ostream* os) {
    *os << m.name;
}

class RtuSimMisbehaves : public testing::TestWithParam<Misbehaviour> {};

TEST_P(RtuSimMisbehaves, AsConfigured) {
    const Misbehaviour& m = GetParam();
    // The case's lines are put behind the registers of slave 3, into the same mapping, so their
    // indentation of four spaces matters. An empty text leaves a device that behaves.
    SimulatedBus bus(std::string("devices:\n  - slave: 3\n    registers: {10: [1, 2]}\n") +
                     m.device);
    Master master(bus.port(), 3);
    std::vector<uint16_t> words;
    EXPECT_EQ(master.read(m.address, 2, words), m.error);
    // The answer may still be on its way when the master gave up; wait for the log line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the first line, whatever it says, and gives up after 10 seconds; the comparison
    // below then fails on an empty log.
    while (bus.served().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Compares the complete log, so a second line for the one request would fail the test as well.
    EXPECT_EQ(bus.served(), std::vector<std::string>{m.logged});
}

// A rule with registers applies when the read touches one of them: the read of 10 and 11 meets
// [11] but not [50]. The delays lie on either side of the master's 300 ms, and the late answer is
// still logged as served. tooMany starts at the last register, 65535, and asks for one more. A
// silent device and a silent fault look alike to the master but not in the log.
INSTANTIATE_TEST_SUITE_P(
    Modes, RtuSimMisbehaves,
    testing::Values(
        Misbehaviour{"exception", "    exception: {registers: [11], code: 2}\n", 10,
                     "Illegal data address", "exception slave=3 fc=03 addr=10 count=2 code=2"},
        Misbehaviour{"exceptionElsewhere", "    exception: {registers: [50], code: 4}\n", 10, "",
                     "served slave=3 fc=03 addr=10 count=2"},
        Misbehaviour{"silentDevice", "    silent: true\n", 10, "Connection timed out",
                     "silent slave=3 fc=03 addr=10 count=2"},
        Misbehaviour{"silentFault", "    fault: {mode: silent}\n", 10, "Connection timed out",
                     "fault slave=3 fc=03 addr=10 count=2 mode=silent"},
        Misbehaviour{"badCrc", "    fault: {mode: badCrc, registers: [10]}\n", 10, "Invalid CRC",
                     "fault slave=3 fc=03 addr=10 count=2 mode=badCrc"},
        Misbehaviour{"wrongSlave", "    fault: [{mode: wrongSlave, registers: [10]}]\n", 10,
                     "Response not from requested slave",
                     "fault slave=3 fc=03 addr=10 count=2 mode=wrongSlave"},
        Misbehaviour{"halfFrame", "    fault: {mode: halfFrame}\n", 10, "Connection timed out",
                     "fault slave=3 fc=03 addr=10 count=2 mode=halfFrame"},
        Misbehaviour{"lateBeyondTimeout", "    delayMs: 600\n", 10, "Connection timed out",
                     "served slave=3 fc=03 addr=10 count=2"},
        Misbehaviour{"lateWithinTimeout", "    delay: {ms: 100, registers: [10]}\n", 10, "",
                     "served slave=3 fc=03 addr=10 count=2"},
        Misbehaviour{"tooMany", "", 65535, "Illegal data address",
                     "exception slave=3 fc=03 addr=65535 count=2 code=2"}),
    [](const auto& item) { return std::string(item.param.name); });

// A rule with "requests" picks requests of its device by their order, so a drill can make one
// chosen request fail while the device serves the others normally.
TEST(RtuSim, RulesCanPickRequestsByTheirOrder) {
    // The two rules count the same requests. The exception needs both conditions, request 3 and
    // register 11, so it does not apply to a third request that reads register 10 alone.
    SimulatedBus bus(
        "devices:\n  - slave: 3\n    registers: {10: [1, 2]}\n"
        "    fault: {mode: silent, requests: [2, 4]}\n"
        "    exception: {code: 4, registers: [11], requests: [3]}\n");
    // The two silent requests each cost a full timeout, so it is set to 100 ms here.
    Master master(bus.port(), 3, 9600, 100);
    std::vector<uint16_t> words;
    EXPECT_EQ(master.read(10, 2, words), "");
    EXPECT_EQ(master.read(10, 2, words), "Connection timed out");
    EXPECT_EQ(master.read(10, 1, words), "");  // the third request, but not on register 11
    // Fails as the fourth request, which shows that the unanswered second one was counted too.
    EXPECT_EQ(master.read(10, 2, words), "Connection timed out");
    EXPECT_EQ(master.read(10, 2, words), "");
    EXPECT_EQ(words, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(bus.served(),
              (std::vector<std::string>{"served slave=3 fc=03 addr=10 count=2",
                                        "fault slave=3 fc=03 addr=10 count=2 mode=silent",
                                        "served slave=3 fc=03 addr=10 count=1",
                                        "fault slave=3 fc=03 addr=10 count=2 mode=silent",
                                        "served slave=3 fc=03 addr=10 count=2"}));
}

struct HeldCase {
    // Put into the YAML as the value of "release"; it also names the test, so it must be made of
    // letters, digits or underscores.
    const char* release;
    std::vector<uint16_t> followedBy;  // what the next read of the same master then gets
    const char* nextLine;              // what the log says of the request it crossed
};

void PrintTo(const HeldCase& c, std::ostream* os) {
    *os << c.release;
}

class RtuSimHeldAnswer : public testing::TestWithParam<HeldCase> {};

// A late answer held for the next request crosses it: a bare master that asks for another
// block of the same length takes it for its own answer. With beforeNext the answer to its
// request follows at once (the next read finds it queued); with insteadOfNext nothing does.
TEST_P(RtuSimHeldAnswer, ArrivesWhileTheNextAnswerIsAwaited) {
    const HeldCase& c = GetParam();
    // The rule picks the first request and register 10, so the later reads of 20 and 30 are not
    // held themselves.
    SimulatedBus bus(std::string("devices:\n  - slave: 3\n    registers: {10: [1, 2], 20: [5, 6]}\n"
                                 "    delay: {ms: 50, registers: [10], requests: [1], release: ") +
                     c.release + "}\n");
    // 10 ms is less than the 50 ms delay, so this master has given up before its answer is due.
    Master first(bus.port(), 3, 9600, 10);
    std::vector<uint16_t> words;
    EXPECT_EQ(first.read(10, 2, words), "Connection timed out");
    // A new master flushes the port when it opens. The old answer survives that because the
    // simulator has not sent it yet: it waits for the next request.
    Master second(bus.port(), 3, 9600, 2000);
    EXPECT_EQ(second.read(20, 2, words), "");
    // These are registers 10 and 11, although 20 was asked for. An RTU answer carries slave,
    // function and byte count but no address, so the master cannot tell the difference.
    EXPECT_EQ(words, (std::vector<uint16_t>{1, 2}));
    // The held request is logged twice, once when it is kept back and again when its answer goes
    // out, ahead of the line for the request that released it.
    EXPECT_EQ(bus.servedAtLeast(3),
              (std::vector<std::string>{"held slave=3 fc=03 addr=10 count=2",
                                        "served slave=3 fc=03 addr=10 count=2", c.nextLine}));
    // Register 30 is unmapped and reads as 0. After beforeNext the master gets the queued 5 and 6
    // instead, and so stays one answer behind; after insteadOfNext it gets its own two zeros.
    EXPECT_EQ(second.read(30, 2, words), "");
    EXPECT_EQ(words, c.followedBy);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, RtuSimHeldAnswer,
    testing::Values(HeldCase{"beforeNext", {5, 6}, "served slave=3 fc=03 addr=20 count=2"},
                    HeldCase{"insteadOfNext", {0, 0}, "lost slave=3 fc=03 addr=20 count=2"}),
    [](const auto& item) { return std::string(item.param.release); });

TEST(RtuSim, GarbageAnswerFailsTheRead) {
    SimulatedBus bus("devices:\n  - slave: 3\n    fault: {mode: garbage}\n");
    Master master(bus.port(), 3);
    std::vector<uint16_t> words;
    // Any error will do, as its text depends on what the garbage looks like to libmodbus.
    EXPECT_NE(master.read(0, 4, words), "");
}

TEST(RtuSim, StaysSilentForOtherAddresses) {
    SimulatedBus bus(kMeter);
    Master master(bus.port(), 9);
    std::vector<uint16_t> words;
    // Slave 9 is not in the map. On a serial line an absent device shows itself by silence, so no
    // exception may come back.
    EXPECT_EQ(master.read(100, 1, words), "Connection timed out");
    EXPECT_EQ(bus.served(),
              std::vector<std::string>{"ignored reason=address slave=9 fc=03 addr=100 count=1"});
}

TEST(RtuSim, IgnoresFramesAtAnotherBaudRate) {
    SimulatedBus bus("baud: 19200\ndevices:\n  - slave: 2\n    registers: {0: [42]}\n");
    std::vector<uint16_t> words;
    {
        // In a scope of its own, so the slow master is gone before the right one sets the speed of
        // the same port.
        Master slow(bus.port(), 2, 9600);
        EXPECT_EQ(slow.read(0, 1, words), "Connection timed out");
    }
    Master right(bus.port(), 2, 19200);
    EXPECT_EQ(right.read(0, 1, words), "");
    EXPECT_EQ(words, std::vector<uint16_t>{42});
    // The first line gives the speed found on the line and the 8 bytes of the request: the frame
    // did arrive and was turned down for its speed.
    EXPECT_EQ(bus.served(), (std::vector<std::string>{"ignored reason=baud line=9600 bytes=8",
                                                      "served slave=2 fc=03 addr=0 count=1"}));
}

TEST(RtuSim, KeepsServingAcrossManyConnections) {
    SimulatedBus bus(kMeter);
    // A new master is opened and dropped in each round, so the simulator has to survive its peer
    // closing the port 200 times. ASSERT stops at the first failure and names the round.
    for (int i = 0; i < 200; ++i) {
        Master master(bus.port(), 2);
        std::vector<uint16_t> words;
        ASSERT_EQ(master.read(100, 1, words), "") << "connection " << i;
        ASSERT_EQ(words[0], 123);
    }
}

TEST(RtuSim, DroppedLineDisappears) {
    SimulatedBus bus(kMeter);
    // Shows that the line worked before it is dropped, so the failure further down comes from
    // dropLine.
    EXPECT_EQ(bus.readBack(2, 100, 1), std::vector<uint16_t>{123});
    bus.dropLine();
    struct stat info;
    // lstat looks at the name itself and does not follow a link, so a link left behind without its
    // target would still be found and fail the test.
    EXPECT_NE(lstat(bus.port().c_str(), &info), 0);
    EXPECT_THROW(bus.readBack(2, 100, 1), std::runtime_error);
    EXPECT_EQ(bus.served().back(), "dropped");
}

TEST(RtuSim, HangUpMidRequestFailsTheOpenMaster) {
    SimulatedBus bus("devices:\n  - slave: 2\n    fault: {mode: hangUp, registers: [9]}\n");
    Master master(bus.port(), 2);
    std::vector<uint16_t> words;
    // Registers 0 and 1 do not touch the rule on register 9, so this read succeeds; the next one
    // covers 8 and 9 and sets off the hang-up.
    EXPECT_EQ(master.read(0, 2, words), "");
    EXPECT_NE(master.read(8, 2, words), "");
    struct stat info;
    // The port's name has to go too, just as when the line is dropped, so that it cannot be opened
    // again.
    EXPECT_NE(lstat(bus.port().c_str(), &info), 0);
    EXPECT_EQ(bus.served().back(), "fault slave=2 fc=03 addr=8 count=2 mode=hangUp");
}

// An inverter with export limit controls: the limit at 40100 (default 1000), the enable at
// 40102, a revert time in milliseconds at 40103-40104 (low word first) and the limit in force
// shown at 40110.
const char* kInverter = R"(
devices:
  - slave: 5
    registers:
      40100: [1000]
    inverter:
      limit: 40100
      enable: 40102
      revert: {address: 40103, type: uint32, wordOrder: little, gain: 0.001}
      inForce: 40110
)";

TEST(RtuSimInverter, LimitIsInForceOnlyWhileEnabledAndRevertsWhenItsTimeIsUp) {
    SimulatedBus bus(kInverter);
    Master master(bus.port(), 5);
    std::vector<uint16_t> words;
    ASSERT_EQ(master.read(40110, 1, words), "");
    EXPECT_EQ(words, std::vector<uint16_t>{1000});

    // Low word first: 800 and 0 make 800, and the gain of 0.001 turns that into 0.8 s. It is
    // written before the enable, which starts the clock.
    ASSERT_EQ(master.write(40103, std::vector<uint16_t>{800, 0}), "");  // 0.8 s
    ASSERT_EQ(master.write(40100, 600), "");
    ASSERT_EQ(master.read(40110, 1, words), "");
    EXPECT_EQ(words, std::vector<uint16_t>{1000}) << "in force before it is enabled";
    // Taken before the enabling write is sent, so the time measured from here cannot be shorter
    // than the time the device itself has counted.
    const auto enabledAt = std::chrono::steady_clock::now();
    ASSERT_EQ(master.write(40102, 1), "");
    ASSERT_EQ(master.read(40100, 3, words), "");
    EXPECT_EQ(words, (std::vector<uint16_t>{600, 0, 1}));
    ASSERT_EQ(master.read(40110, 1, words), "");
    EXPECT_EQ(words, std::vector<uint16_t>{600});

    // The revert comes by the device's clock, without a request to prompt it.
    const auto deadline = enabledAt + std::chrono::seconds(10);
    // Watches the log without sending a request, so the revert cannot be brought about by one.
    // rfind with position 0 tests for a prefix.
    while (bus.served().back().rfind("reverted", 0) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The lower limit proves that the revert did not come early; the loop's deadline of 10 seconds
    // is the upper one.
    EXPECT_GE(std::chrono::steady_clock::now() - enabledAt, std::chrono::milliseconds(800));
    EXPECT_EQ(bus.served().back(), "reverted slave=5 addr=40100 values=1000");
    ASSERT_EQ(master.read(40100, 3, words), "");
    // The limit is back at the value from the map and the enable at 40102 is cleared. 40101 is
    // unmapped and reads as 0.
    EXPECT_EQ(words, (std::vector<uint16_t>{1000, 0, 0}));
    ASSERT_EQ(master.read(40110, 1, words), "");
    EXPECT_EQ(words, std::vector<uint16_t>{1000});
}

// Slave 5 has a revert register that nobody writes, so its time is 0; slave 6 has none. Neither
// has an enable register.
TEST(RtuSimInverter, RevertTimeZeroAndNoRevertRegisterKeepTheLimit) {
    SimulatedBus bus(R"(
devices:
  - slave: 5
    registers: {40100: [1000]}
    inverter: {limit: 40100, revert: 40103}
  - slave: 6
    registers: {40100: [1000]}
    inverter: {limit: 40100}
)");
    for (const int slave : {5, 6}) {
        Master master(bus.port(), slave);
        ASSERT_EQ(master.write(40100, 600), "") << slave;
    }
    // Gives a wrongly started revert the time to happen. A time of 0 taken literally would undo
    // the limit at once, well within 300 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const int slave : {5, 6}) {
        Master master(bus.port(), slave);
        std::vector<uint16_t> words;
        ASSERT_EQ(master.read(40100, 1, words), "") << slave;
        EXPECT_EQ(words, std::vector<uint16_t>{600}) << slave;
    }
}

TEST(RtuSimInverter, StickyModeAcknowledgesLimitWritesButKeepsTheOldValue) {
    SimulatedBus bus(R"(
devices:
  - slave: 5
    registers: {40100: [1000, 7]}
    inverter: {limit: 40100, sticky: true}
)");
    Master master(bus.port(), 5);
    EXPECT_EQ(master.write(40100, 570), "");
    // One write covers the limit at 40100 and its neighbour 40101.
    EXPECT_EQ(master.write(40100, std::vector<uint16_t>{571, 8}), "");
    std::vector<uint16_t> words;
    ASSERT_EQ(master.read(40100, 2, words), "");
    // The old value is kept for the limit alone: 571 is dropped, while the 8 sent in the same
    // request arrives.
    EXPECT_EQ(words, (std::vector<uint16_t>{1000, 8}));
    // The log shows the write as served with the value sent, so neither the answer nor the log
    // tells that it had no effect.
    EXPECT_EQ(bus.served().at(0), "served slave=5 fc=06 addr=40100 value=570");
}

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

struct BadMap {
    const char* yaml;
    const char* message;  // part of what the simulator says on standard error
};

void PrintTo(const BadMap& m, std::ostream* os) {
    *os << m.message;
}

class RtuSimBadMap : public testing::TestWithParam<BadMap> {};

TEST_P(RtuSimBadMap, IsRefusedAtStart) {
    try {
        // The constructor has to throw here: a refused map comes out of it as a std::runtime_error
        // that carries the simulator's message.
        SimulatedBus bus(GetParam().yaml);
        // Returns from the test without throwing, so the handler below sees real refusals only.
        FAIL() << "the simulator started";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// Each message is matched in part, so wording around it may change. Slave 0 is the broadcast
// address and cannot be a device. Two values from 65535 on would need register 65536; int16 ends
// at 32767; uint32 takes no fraction; float32 ends near 3.4e38, below 1e39. A list at the top
// level is reported like a map without devices.
INSTANTIATE_TEST_SUITE_P(
    Maps, RtuSimBadMap,
    testing::Values(
        BadMap{"baud: 9600\n", "devices list"}, BadMap{"baud: 12345\ndevices: []\n", "baud 12345"},
        BadMap{"devices: [{slave: 2}, {slave: 2}]\n", "slave 2 twice"},
        BadMap{"devices: [{slave: 0}]\n", "slave out of range"},
        BadMap{"devices: [{slave: 2, registers: {1: [70000]}}]\n", "register value"},
        BadMap{"devices: [{slave: 2, registers: {65535: [1, 2]}}]\n", "past 65535"},
        BadMap{"devices: [{slave: 2, fault: {mode: melt}}]\n", "unknown fault mode"},
        BadMap{"devices: [{slave: 2, delay: {ms: 5, release: never}}]\n",
               "unknown delay release: never"},
        BadMap{"devices: [{slave: 2, exception: {registers: [1]}}]\n",
               "an exception needs \"code\""},
        BadMap{"devices: [{slave: 2, registers: {1: {int16: 40000}}}]\n", "int16 value 40000"},
        BadMap{"devices: [{slave: 2, registers: {1: {uint32: 1.5}}}]\n", "uint32 value 1.5"},
        BadMap{"devices: [{slave: 2, registers: {1: {float32: 1e39}}}]\n",
               "beyond the range of float32"},
        BadMap{"devices: [{slave: 2, registers: {1: {real: 1}}}]\n", "no register type: real"},
        BadMap{"devices: [{slave: 2, inputRegisters: {1: {int32: 1, "
               "wordOrder: middle}}}]\n",
               "wordOrder is neither big nor little"},
        BadMap{"devices: [{slave: 2, inverter: {enable: 3}}]\n", "an inverter needs \"limit\""},
        BadMap{"devices: [{slave: 2, inverter: {limit: 1, limitRegisters: 5}}]\n",
               "limitRegisters is 1 to 4"},
        BadMap{"devices: [{slave: 2, inverter: {limit: 1, revert: {address: 2, type: float32}}}]\n",
               "revert type is uint16 or uint32, not float32"},
        BadMap{"[1, 2]\n", "devices list"}));

}  // namespace
}  // namespace vantrel::test
