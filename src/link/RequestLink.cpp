/*
 * Routes register reads and writes to either a serial or a TCP link, so that callers hold one type
 * for both. The scheme is looked at once, when the link opens; after that the pointer that is set
 * decides where each call goes. Client requests come in through the free opening function, which
 * adds the checks on client input and then uses the same factory as discovery.
 */
#include "link/RequestLink.h"

#include "common/Console.h"
#include "common/ConsoleText.h"
#include "common/RequestErrors.h"

#include <stdexcept>

namespace vantrel {

std::unique_ptr<RequestLink> RequestLink::open(const ConnectionParams& params,
                                               const LinkOptions& options, std::string* failure) {
    if (params.isTcp()) {
        auto tcp = TcpLink::open(params, options, failure);
        // A link that failed to open gives null here, never a wrapper around nothing. The transfer
        // methods rely on that: they test only rtu_ and otherwise dereference tcp_ unchecked. The
        // constructor is private, so std::make_unique could not call it.
        return tcp ? std::unique_ptr<RequestLink>(new RequestLink(std::move(tcp))) : nullptr;
    }
    auto rtu = RtuLink::open(params, options, failure);
    return rtu ? std::unique_ptr<RequestLink>(new RequestLink(std::move(rtu))) : nullptr;
}

bool RequestLink::readRegisters(int address, int count, std::vector<uint16_t>& words) {
    return rtu_ ? rtu_->readRegisters(address, count, words)
                : tcp_->readRegisters(address, count, words);
}

bool RequestLink::readInputRegisters(int address, int count, std::vector<uint16_t>& words) {
    return rtu_ ? rtu_->readInputRegisters(address, count, words)
                : tcp_->readInputRegisters(address, count, words);
}

bool RequestLink::writeRegister(int address, uint16_t value) {
    return rtu_ ? rtu_->writeRegister(address, value) : tcp_->writeRegister(address, value);
}

bool RequestLink::writeRegisters(int address, const std::vector<uint16_t>& words) {
    return rtu_ ? rtu_->writeRegisters(address, words) : tcp_->writeRegisters(address, words);
}

// For a serial line this refers to a string inside the link: copy it before the link goes away or
// another transfer fails.
const std::string& RequestLink::lastError() const {
    return rtu_ ? rtu_->lastError() : tcp_->lastError();
}

std::unique_ptr<RequestLink> openRequestLink(const ConnectionParams& params,
                                             const LinkOptions& options,
                                             const EndpointAllowList& allowed,
                                             std::string* failure) {
    if (params.isTcp()) {
        const TcpEndpoint endpoint{params.host, params.tcpPort};
        if (!allowed.permits(endpoint)) {
            const std::string shown = describeEndpoint(endpoint);
            console::err(text::kEndpointNotListed + shown);
            throw InvalidParams("connectionParams: " + shown +
                                " is listed in no definition's \"supportedInterfaces\"");
        }
        return RequestLink::open(params, options, failure);
    }
    // Only the serial path converts "baud", so only its exceptions are translated. By std::stoi's
    // rules "fast" is not a number and "99999999999" is out of range, while "9600x" passes as
    // 9600.
    try {
        return RequestLink::open(params, options, failure);
    } catch (const std::invalid_argument&) {
        throw InvalidParams("\"baud\" is not a number: \"" + params.baud + "\"");
    } catch (const std::out_of_range&) {
        throw InvalidParams("\"baud\" is out of range: \"" + params.baud + "\"");
    }
}

std::string lineName(const ConnectionParams& params) {
    return params.isTcp() ? describeEndpoint(TcpEndpoint{params.host, params.tcpPort})
                          : params.port;
}

std::string deviceReason(const ConnectionParams& params, const std::string& what) {
    return "slave " + std::to_string(params.slaveid) + " on " + lineName(params) + ": " + what;
}

}  // namespace vantrel
