/*
 * Starts the simulator program as a child process and lets a test talk to it over a pseudo serial
 * line or over TCP. The constructor writes the register map, spawns the simulator and returns only
 * after its first output line, so a constructed bus is ready for use. Tests then learn what the
 * simulator did from its log, which served() rereads from the start at each call, or exchange
 * registers with it through readBack() and writeBack(). waitForExit() does the reaping for the
 * start-up, dropLine() and the destructor, and `reaped_` keeps them in agreement.
 */
#include "support/SimulatedBus.h"

#include "link/ConnectionParams.h"

#include "link/ModbusContext.h"

#include <fcntl.h>
#include <modbus.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantrel::test {

namespace {

constexpr const char* kSimulator = VANTREL_BUILD_DIR "/vantrel-rtu-sim";

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads errno, so nothing that may change it can run between the failed call and this one.
[[noreturn]] void modbusFailure(const std::string& what) {
    throw std::runtime_error("readBack: " + what + ": " + modbus_strerror(errno));
}

}  // namespace

SimulatedBus::SimulatedBus(const std::string& registerMapYaml, Transport transport)
    : transport_(transport) {
    const std::string map = dir_.write("map.yaml", registerMapYaml);
    // For the serial transport this is the path of the link the simulator makes. For TCP it is a
    // placeholder until waitForLine() replaces it with the printed address.
    port_ = dir_.path() + "/tty";
    logPath_ = dir_.path() + "/served.log";
    const std::string out = dir_.path() + "/stdout";
    const std::string err = dir_.path() + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens take place in the child, so the test's own output stays where it was.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {kSimulator, "--map",  map,
                                     "--log",    logPath_, "--exit-with-parent"};
    if (transport_ == Transport::Tcp) {
        // Port 0 lets the system pick a free port, so several simulators can run side by side; the
        // one chosen is read from the first output line.
        args.insert(args.end(), {"--tcp", "127.0.0.1:0"});
    } else {
        args.insert(args.end(), {"--link", port_});
    }
    // The pointers refer into the strings of `args`, which must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn() returns its error number, which is why `rc` is tested and not errno.
    const int rc = posix_spawn(&pid, kSimulator, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("cannot start ") + kSimulator);
    pid_ = pid;
    try {
        waitForLine();
    } catch (...) {
        ::kill(pid_, SIGKILL);  // the destructor does not run for a half-made bus
        waitForExit(5000);
        throw;
    }
}

// The simulator prints the slave path only once the link and the log exist.
void SimulatedBus::waitForLine() {
    const std::string out = dir_.path() + "/stdout";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting for the line end, not just for some text, keeps a half-written address from
        // being taken.
        if (fileText(out).find('\n') != std::string::npos) {
            if (transport_ == Transport::Tcp) port_ = firstLine();
            return;
        }
        // A zero deadline makes this a single look without blocking. A simulator that gave up, for
        // example over its map, is reported at once with its error text and not after 20 s.
        if (waitForExit(0)) {
            throw std::runtime_error("vantrel-rtu-sim ended: " + fileText(dir_.path() + "/stderr"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    throw std::runtime_error("vantrel-rtu-sim did not start within 20 s");
}

std::string SimulatedBus::firstLine() const {
    const std::string out = fileText(dir_.path() + "/stdout");
    return out.substr(0, out.find('\n'));
}

int SimulatedBus::tcpPort() const {
    return std::stoi(port_.substr(port_.rfind(':') + 1));
}

// Rejected connections count as well, because they too reached the simulator.
int SimulatedBus::connectionsAccepted() const {
    int count = 0;
    for (const std::string& line : served()) {
        if (line.rfind("accepted ", 0) == 0 || line.rfind("rejected ", 0) == 0) ++count;
    }
    return count;
}

// Returns the number seen, which may be above `count`, or below it when the 10 s run out; the
// caller has to compare.
int SimulatedBus::awaitConnections(int count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int seen = connectionsAccepted();
    while (seen < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        seen = connectionsAccepted();
    }
    return seen;
}

// The whole log is searched, so a matching line written before this call satisfies it at once.
bool SimulatedBus::awaitLogLine(const std::string& prefix) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        for (const std::string& line : served()) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool SimulatedBus::waitForExit(int deadlineMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
        // Once the child is reaped its pid may be given to another process, so it must not be
        // waited for or signalled again.
        if (reaped_) return true;
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as ended; without
        // this the loop would run to its deadline.
        if (done == pid_ || (done < 0 && errno == ECHILD)) {
            reaped_ = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// SIGTERM gives the simulator 5 s to end by itself before SIGKILL. The wait after SIGKILL reaps
// it, so no zombie stays in the test process.
SimulatedBus::~SimulatedBus() {
    if (pid_ <= 0 || waitForExit(0)) return;
    ::kill(pid_, SIGTERM);
    if (!waitForExit(5000)) {
        ::kill(pid_, SIGKILL);
        waitForExit(5000);
    }
}

std::vector<std::string> SimulatedBus::served() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// After 10 s it returns what there is, so the result can be shorter than `count` and must be
// checked before it is indexed.
std::vector<std::string> SimulatedBus::servedAtLeast(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> lines = served();
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lines = served();
    }
    return lines;
}

// Opens a connection of its own for each call and closes it again, so nothing stays open between
// calls. `baud` matters only for the serial transport; TCP uses the simulator's port instead.
std::vector<uint16_t> SimulatedBus::readBack(int slave, int address, int count, int baud) const {
    ModbusContext ctx = transport_ == Transport::Tcp
                            ? ModbusContext::tcp("127.0.0.1", std::to_string(tcpPort()))
                            : ModbusContext::rtu(port_, baud, 'N', 8, 1);
    if (!ctx) modbusFailure("modbus_new_rtu");
    modbus_set_slave(ctx.get(), slave);
    // One second and no microseconds: a slave that does not answer makes the read fail after that
    // time.
    modbus_set_response_timeout(ctx.get(), 1, 0);
    if (!ctx.connect()) modbusFailure("connect " + port_);
    // Leftovers of earlier exchanges must not pass for this answer.
    modbus_flush(ctx.get());
    std::vector<uint16_t> words(static_cast<std::size_t>(count));
    const int rc = modbus_read_registers(ctx.get(), address, count, words.data());
    ctx.close();  // keeps errno
    // Tested after the close, so the connection is released whether the read worked or not.
    if (rc == -1) modbusFailure("read");
    return words;
}

// The counterpart of readBack() on the serial line: the words go to consecutive registers from
// `address` on, in one request.
void SimulatedBus::writeBack(int slave, int address, const std::vector<uint16_t>& words,
                             int baud) const {
    ModbusContext ctx = ModbusContext::rtu(port_, baud, 'N', 8, 1);
    if (!ctx) modbusFailure("modbus_new_rtu");
    modbus_set_slave(ctx.get(), slave);
    modbus_set_response_timeout(ctx.get(), 1, 0);
    if (!ctx.connect()) modbusFailure("connect " + port_);
    modbus_flush(ctx.get());
    const int rc =
        modbus_write_registers(ctx.get(), address, static_cast<int>(words.size()), words.data());
    ctx.close();  // keeps errno
    if (rc == -1) modbusFailure("write");
}

// Here SIGUSR1 is expected to make the simulator end, and returning means that it is gone and
// reaped. A second call, or the destructor later, finds `reaped_` set and sends no signal.
void SimulatedBus::dropLine() {
    if (waitForExit(0)) return;
    ::kill(pid_, SIGUSR1);
    if (!waitForExit(10000)) throw std::runtime_error("vantrel-rtu-sim did not drop its line");
}

// Only builds the text of a connection at 9600 baud, 8 data bits, no parity and 1 stop bit; the
// port is not opened.
std::string simulatedConnection(const std::string& port, const std::string& identifier, int slave) {
    ConnectionParams params;
    params.identifier = identifier;
    params.port = port;
    params.baud = "9600";
    params.parity = 'N';
    params.data = 8;
    params.stop = '1';
    params.slaveid = slave;
    return formatConnectionParams(params);
}

// `endpoint` must use the TCP transport, as its port number is read here. The unit takes the place
// that the slave address has on a serial line.
std::string simulatedTcpConnection(const SimulatedBus& endpoint, const std::string& identifier,
                                   int unit) {
    ConnectionParams params;
    params.scheme = kTcpScheme;
    params.identifier = identifier;
    params.host = "127.0.0.1";
    params.tcpPort = endpoint.tcpPort();
    params.slaveid = unit;
    return formatConnectionParams(params);
}

}  // namespace vantrel::test
