#pragma once

#include "support/TempDir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// One simulated Modbus RTU serial line: a vantrel-rtu-sim process serving the devices of a
// register map (YAML text, format in tools/rtu-sim/README.md) on a pseudo-terminal. The
// destructor ends the process.
class SimulatedBus {
  public:
    // Rtu: a serial line on a pseudo-terminal. Tcp: one Modbus TCP endpoint on a free port of
    // 127.0.0.1 in the test's own network namespace.
    enum class Transport { Rtu, Tcp };
    explicit SimulatedBus(const std::string& registerMapYaml, Transport transport = Transport::Rtu);
    ~SimulatedBus();
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    // The device path that the service opens (the pty's slave side, or a link to it); for TCP,
    // the endpoint as "127.0.0.1:PORT".
    const std::string& port() const { return port_; }
    // TCP: the port the endpoint listens on, and the definition entry naming it.
    int tcpPort() const;
    std::string tcpInterface() const { return "tcp://" + port_; }
    // TCP: how many connections the endpoint has accepted so far (rejected ones included).
    int connectionsAccepted() const;
    // Waits (10 s at most) until at least `count` connections were accepted; returns how many.
    // The endpoint logs a connection when it takes it from the queue, which may trail the
    // master's connect.
    int awaitConnections(int count) const;
    // Waits (10 s at most) until a log line begins with `prefix`.
    bool awaitLogLine(const std::string& prefix) const;
    // One line per request the simulator served, in order (format in the README). A request
    // is logged before its answer goes out, so once a master has its answer the line is here.
    std::vector<std::string> served() const;
    // served(), once it holds at least `count` lines or 10 s have passed: the log may trail the
    // answer a master has by a moment.
    std::vector<std::string> servedAtLeast(std::size_t count) const;
    // Reads holding registers back over the line with libmodbus, as a second master would
    // once the service is done (9600 8N1 unless told otherwise). Throws on failure. It does not
    // take the line's lock, so call it while no RtuLink of this process has the line open.
    std::vector<uint16_t> readBack(int slave, int address, int count, int baud = 9600) const;
    // Writes holding registers over the line (function 0x10, at most 123), as readBack reads
    // them: a second master that changes what a device holds, such as a firmware update.
    void writeBack(int slave, int address, const std::vector<uint16_t>& words,
                   int baud = 9600) const;
    // Makes the simulator close its pty and remove the link, as a line that disappears, and
    // waits until it has ended (it exits after dropping the line).
    void dropLine();

    int pid() const { return pid_; }

  private:
    void waitForLine();
    std::string firstLine() const;
    bool waitForExit(int deadlineMs);

    TempDir dir_;
    int pid_ = -1;
    bool reaped_ = false;
    std::string port_;
    std::string logPath_;
    Transport transport_;
};

// The connection string of device `slave` on a simulated line, at the simulator's default
// 9600 baud, 8N1.
std::string simulatedConnection(const std::string& port, const std::string& identifier, int slave);

// The modbustcp:// string of unit `unit` at a simulated endpoint.
std::string simulatedTcpConnection(const SimulatedBus& endpoint, const std::string& identifier,
                                   int unit);

}  // namespace vantrel::test
