#pragma once

#include "link/ConnectionParams.h"
#include "link/LinkOptions.h"
#include "link/LinkStatistics.h"
#include "link/ModbusContext.h"
#include "link/TcpEndpoint.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

class LineLock;

// One libmodbus Modbus TCP master context (modbus_new_tcp_pi: libmodbus frames the requests and
// checks each answer's transaction id), opened for one operation and released when the object
// goes. While it is connected it holds its endpoint's line lock, so one endpoint carries one
// transaction at a time in this process: many devices and serial converters take one connection
// at a time. An exchange that failed may still be answered on its connection; the next exchange
// then opens a new connection first, which can never carry that answer.
class TcpLink {
  public:
    // Takes the endpoint's lock, then connects: the name is resolved now and each address it
    // gives is tried in order, each for as long as the response timeout (the caller's, or the
    // library's 0.5 s). Returns nullptr after printing "Connection failed: " (unless the options
    // keep quiet) when no address takes the connection; `failure`, when given, receives that line.
    static std::unique_ptr<TcpLink> open(const ConnectionParams& params, const LinkOptions& options,
                                         std::string* failure = nullptr);

    ~TcpLink();
    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;
    TcpLink(TcpLink&&) = delete;
    TcpLink& operator=(TcpLink&&) = delete;

    // Functions 0x03, 0x04, 0x06 and 0x10 with the checks of RtuLink. A unit identifier the
    // library refuses (248 to 254) fails every transfer with EINVAL, sending nothing.
    bool readRegisters(int address, int count, std::vector<uint16_t>& words);
    bool readInputRegisters(int address, int count, std::vector<uint16_t>& words);
    bool writeRegister(int address, uint16_t value);
    bool writeRegisters(int address, const std::vector<uint16_t>& words);

    const std::string& lastError() const { return lastError_; }

  private:
    TcpLink(ModbusContext context, std::unique_ptr<LineLock> lock, bool addressable,
            LinkStatistics::Counting counting);
    template <typename Transfer>
    bool exchange(Transfer transfer);
    bool refuse();
    bool readable(int address, int count) const;

    // Declared first, so the connection is closed before the endpoint is given back.
    std::unique_ptr<LineLock> lock_;
    ModbusContext context_;
    bool addressable_;
    bool stale_ = false;  // the connection may still carry the answer to a failed exchange
    std::string lastError_;
    LinkStatistics::Counting counting_;
};

}  // namespace vantrel
