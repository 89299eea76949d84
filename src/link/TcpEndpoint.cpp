#include "link/TcpEndpoint.h"

#include <arpa/inet.h>

#include <cctype>

namespace vantrel {
namespace {

std::optional<std::string> ipv4(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return text;  // inet_pton takes only the dotted quad, which is its own canonical form
}

// Going through the binary address and back gives one spelling: "0:0:0:0:0:0:0:1" and "::1" both
// come out as "::1".
std::optional<std::string> ipv6(const std::string& text) {
    in6_addr address{};
    if (inet_pton(AF_INET6, text.c_str(), &address) != 1) {
        return std::nullopt;
    }
    char shown[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &address, shown, sizeof shown) == nullptr) {
        return std::nullopt;
    }
    return std::string(shown);
}

bool nameLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
    }
    for (const char c : label) {
        // The cast matters: a negative char passed to std::isalnum is undefined behaviour.
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') {
            return false;
        }
    }
    return true;
}

// A DNS name, lower-cased; a trailing dot (the root) is not taken.
std::optional<std::string> dnsName(std::string_view text) {
    if (text.empty() || text.size() > 253) {
        return std::nullopt;
    }
    std::string name;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        // For the last label dot is npos, and substr cuts the oversized length to what remains. In
        // "plc." the second round starts at the end of the text and gets an empty label, which
        // nameLabel refuses.
        const std::string_view label = text.substr(start, dot - start);
        if (!nameLabel(label)) {
            return std::nullopt;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    for (const char c : text) {
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

}  // namespace

bool isTcpInterface(std::string_view entry) {
    return entry.substr(0, kTcpInterfacePrefix.size()) == kTcpInterfacePrefix;
}

std::optional<std::string> canonicalHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return ipv6(std::string(host.substr(1, host.size() - 2)));
    }
    const std::string text(host);
    // No IPv4 address or DNS name holds a colon, so a failure here is final.
    if (host.find(':') != std::string_view::npos) {
        return ipv6(text);
    }
    if (auto address = ipv4(text)) {
        return address;
    }
    // A name made of digits and dots only would be an IPv4 address written wrongly.
    if (text.find_first_not_of("0123456789.") == std::string::npos) {
        return std::nullopt;
    }
    return dnsName(host);
}

std::optional<int> parseTcpPort(std::string_view text) {
    // Five digits at most keep std::stoi within int; leading zeros pass, so "00502" is 502.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos) {
        return std::nullopt;
    }
    const int port = std::stoi(std::string(text));
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

std::optional<TcpEndpoint> parseTcpInterface(std::string_view entry, std::string& problem) {
    if (!isTcpInterface(entry)) {
        problem = "it does not begin with tcp://";
        return std::nullopt;
    }
    const std::string_view rest = entry.substr(kTcpInterfacePrefix.size());
    // The last colon, since an IPv6 host has its own: "[::1]:502" splits into "[::1]" and "502".
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        problem = "it has no :PORT after the host";
        return std::nullopt;
    }
    const std::string_view hostText = rest.substr(0, colon);
    // Without brackets, the end of "::1:502" could be a port or part of the address. front() is
    // reached only once a colon was found, so hostText is not empty there.
    if (hostText.find(':') != std::string_view::npos && hostText.front() != '[') {
        problem = "an IPv6 host is written in brackets, as tcp://[::1]:502";
        return std::nullopt;
    }
    const auto host = canonicalHost(hostText);
    if (!host) {
        problem = "the host is no IPv4 address, bracketed IPv6 address or name";
        return std::nullopt;
    }
    const auto port = parseTcpPort(rest.substr(colon + 1));
    if (!port) {
        problem = "the port is not a number from 1 to 65535";
        return std::nullopt;
    }
    return TcpEndpoint{*host, *port};
}

std::string describeEndpoint(const TcpEndpoint& endpoint) {
    // A colon is enough to tell IPv6, as the other canonical forms have none.
    const bool v6 = endpoint.host.find(':') != std::string::npos;
    return std::string(kTcpInterfacePrefix) + (v6 ? "[" + endpoint.host + "]" : endpoint.host) +
           ":" + std::to_string(endpoint.port);
}

}  // namespace vantrel
