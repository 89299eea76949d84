#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// One Modbus TCP endpoint: a host (an IPv4 address, an IPv6 address or a DNS name) and a port.
// The host is kept in one spelling per address or name, so that two texts for the same
// endpoint compare equal: IPv6 addresses as inet_ntop writes them and without brackets, names
// in lower case.
struct TcpEndpoint {
    std::string host;
    int port = 0;

    bool operator==(const TcpEndpoint& other) const {
        return host == other.host && port == other.port;
    }
    bool operator<(const TcpEndpoint& other) const {
        return host != other.host ? host < other.host : port < other.port;
    }
};

// The port Modbus TCP devices listen on unless told otherwise.
inline constexpr int kModbusTcpPort = 502;

// The scheme of a definition's "supportedInterfaces" entry that names a TCP endpoint.
inline constexpr std::string_view kTcpInterfacePrefix = "tcp://";

// Whether a "supportedInterfaces" entry names a TCP endpoint rather than a serial port.
bool isTcpInterface(std::string_view entry);

// "tcp://HOST:PORT", HOST an IPv4 address, a bracketed IPv6 address or a name, PORT 1 to
// 65535. Nothing when the entry does not have that form; `problem` then says why.
std::optional<TcpEndpoint> parseTcpInterface(std::string_view entry, std::string& problem);

// The host in its one spelling: an IPv4 or IPv6 address (brackets optional) or a DNS name
// (letters, digits, '-' and '.', labels of 1 to 63 characters). Nothing for anything else.
std::optional<std::string> canonicalHost(std::string_view host);

// A port text: decimal digits only, 1 to 65535.
std::optional<int> parseTcpPort(std::string_view text);

// "tcp://HOST:PORT" with an IPv6 host in brackets, as a console line or the line lock names it.
std::string describeEndpoint(const TcpEndpoint& endpoint);

}  // namespace vantrel
