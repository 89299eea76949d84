#pragma once

#include "common/FileDescriptor.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

// A Modbus TCP device inside the test process, on a free port of 127.0.0.1 in the test's own
// network namespace: 65536 holding and 65536 input registers that answer every unit id,
// served by a thread of its own, one connection at a time. Cheaper than a simulator process
// where a test changes the registers thousands of times. Functions 0x03, 0x04, 0x06 and 0x10;
// any other answers exception 1. The destructor stops the thread.
class ModbusTcpSlave {
  public:
    ModbusTcpSlave();
    ~ModbusTcpSlave();
    ModbusTcpSlave(const ModbusTcpSlave&) = delete;
    ModbusTcpSlave& operator=(const ModbusTcpSlave&) = delete;

    int port() const { return port_; }
    // The definition entry that lets requests reach it: "tcp://127.0.0.1:PORT".
    std::string interfaceName() const;

    // Sets registers from `address` on; words past 65535 are left out.
    void setHolding(int address, const std::vector<uint16_t>& words);
    void setInput(int address, const std::vector<uint16_t>& words);
    // A request that touches the register answers exception 2 (illegal data address).
    void failAt(int address);
    // A write to the register is acknowledged but not kept, as a device that clamps a value.
    void ignoreWritesAt(int address);
    // Every register back to 0, no faults, an empty log.
    void reset();

    // One line per connection that carried a request and per request served since the last
    // call, in order (a request is logged before its answer goes out):
    // "connection", "fc=03 addr=100 count=10", "fc=06 addr=5 value=7",
    // "fc=16 addr=5 values=1,2"; " -> exception 2" when it answered one.
    std::vector<std::string> takeLog();

  private:
    void serve();
    void serveConnection(int client);
    bool readExact(int client, uint8_t* into, std::size_t count) const;
    std::vector<uint8_t> answer(const std::vector<uint8_t>& pdu);
    std::vector<uint8_t> readAnswer(uint8_t function, int address, int count);
    std::vector<uint8_t> writeAnswer(const std::vector<uint8_t>& pdu, int address,
                                     const std::vector<uint16_t>& words);
    bool fails(int address, int count) const;
    void store(std::vector<uint16_t>& table, std::vector<int>& touched, int address,
               const std::vector<uint16_t>& words);

    int port_ = 0;  // before listener_, which sets it
    FileDescriptor listener_;
    FileDescriptor wake_;  // an eventfd that ends the thread

    std::mutex mutex_;  // everything below, shared with the thread
    std::vector<uint16_t> holding_;
    std::vector<uint16_t> input_;
    std::vector<int> touchedHolding_;  // what reset() must clear
    std::vector<int> touchedInput_;
    std::set<int> failing_;
    std::set<int> ignoring_;
    std::vector<std::string> log_;

    std::thread thread_;
};

}  // namespace vantrel::test
