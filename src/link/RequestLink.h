#pragma once

#include "link/EndpointAllowList.h"
#include "link/RtuLink.h"
#include "link/TcpLink.h"

#include <memory>
#include <string>

namespace vantrel {

// The link of one operation to one device: an RtuLink for a serial line, a TcpLink for a
// Modbus TCP endpoint, chosen by the connection's scheme. The callers read and write through it
// without knowing which.
class RequestLink {
  public:
    // Opens the link the parameters name (RtuLink::open or TcpLink::open, with their failures).
    // For discovery probes, whose endpoints come from the catalogue itself.
    static std::unique_ptr<RequestLink> open(const ConnectionParams& params,
                                             const LinkOptions& options,
                                             std::string* failure = nullptr);

    bool readRegisters(int address, int count, std::vector<uint16_t>& words);
    bool readInputRegisters(int address, int count, std::vector<uint16_t>& words);
    bool writeRegister(int address, uint16_t value);
    bool writeRegisters(int address, const std::vector<uint16_t>& words);
    const std::string& lastError() const;

  private:
    explicit RequestLink(std::unique_ptr<RtuLink> rtu) : rtu_(std::move(rtu)) {}
    explicit RequestLink(std::unique_ptr<TcpLink> tcp) : tcp_(std::move(tcp)) {}

    std::unique_ptr<RtuLink> rtu_;  // exactly one of the two is set
    std::unique_ptr<TcpLink> tcp_;
};

// Opens the link of a client's request. The baud rate came from the client's connection
// string, so a text that does not convert is answered as the client's bad parameter
// (InvalidParams naming "baud") rather than as a fault of the service. A TCP endpoint that
// `allowed` does not list is refused before anything is opened: a line on standard error and
// InvalidParams naming the endpoint. `failure`, when given, receives the console line of a link
// that did not open.
std::unique_ptr<RequestLink> openRequestLink(const ConnectionParams& params,
                                             const LinkOptions& options,
                                             const EndpointAllowList& allowed,
                                             std::string* failure = nullptr);

// The line a request's device is on, as the client named it: the serial port, or the TCP
// endpoint as "tcp://HOST:PORT".
std::string lineName(const ConnectionParams& params);

// A reason for the client, about the device of its request: "slave 2 on /dev/ttyUSB0: what",
// or "slave 2 on tcp://HOST:PORT: what". The port is the one the client named, so that a
// controller with many devices sees which.
std::string deviceReason(const ConnectionParams& params, const std::string& what);

}  // namespace vantrel
