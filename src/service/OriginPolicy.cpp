/*
 * Decides whether a request that carries an Origin may be served. Origin and Host are both reduced
 * to a host and a port by the same parser, compared, and the host they agree on is then checked
 * against the names of this machine. Text that does not parse yields an empty optional, which
 * judgeOrigin turns into a refusal. The string views point into the caller's headers, so an
 * Authority must not outlive them.
 */
#include "service/OriginPolicy.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

namespace vantrel {
namespace {

struct Authority {
    std::string_view host;
    unsigned port = 0;
};

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::optional<unsigned> parsePort(std::string_view text) {
    // Five digits at most keep the sum below 100000, far from overflow. Leading zeros pass, so
    // "00080" is 80, while "65536" fails the range test below.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    unsigned port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + unsigned(c - '0');
    }
    if (port == 0 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

// "host", "host:port", "[v6]" or "[v6]:port"; the port defaults to `defaultPort`.
std::optional<Authority> parseAuthority(std::string_view text, unsigned defaultPort) {
    std::size_t hostEnd = 0;
    if (!text.empty() && text.front() == '[') {
        hostEnd = text.find(']');
        if (hostEnd == std::string_view::npos) {
            return std::nullopt;
        }
        // Steps past the bracket so that the host keeps both: "[::1]:8080" gives host "[::1]" and
        // leaves ":8080" for the port.
        ++hostEnd;
    } else {
        hostEnd = text.find(':');
        if (hostEnd == std::string_view::npos) {
            hostEnd = text.size();
        }
    }
    Authority authority{text.substr(0, hostEnd), defaultPort};
    // An unbracketed "::1" ends at its first colon and is refused here as an empty host. A path
    // behind a port, as in "host:80/x", gets past this test and fails in parsePort.
    if (authority.host.empty() ||
        authority.host.find_first_of("/?#@ \t") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(hostEnd);
    if (rest.empty()) {
        return authority;
    }
    if (rest.front() != ':') {
        return std::nullopt;
    }
    // A colon with nothing after it is refused, not given the default port.
    const auto port = parsePort(rest.substr(1));
    if (!port) {
        return std::nullopt;
    }
    authority.port = *port;
    return authority;
}

std::optional<Authority> parseOrigin(std::string_view origin) {
    constexpr std::string_view kHttp = "http://";
    constexpr std::string_view kHttps = "https://";
    if (origin.size() > kHttps.size() && equalNoCase(origin.substr(0, kHttps.size()), kHttps)) {
        return parseAuthority(origin.substr(kHttps.size()), 443);
    }
    if (origin.size() > kHttp.size() && equalNoCase(origin.substr(0, kHttp.size()), kHttp)) {
        return parseAuthority(origin.substr(kHttp.size()), 80);
    }
    return std::nullopt;
}

// An IP literal as a URL's host carries it: dotted IPv4, or IPv6 in brackets.
bool ipLiteral(std::string_view host) {
    // inet_pton needs a terminated string, which a view does not promise.
    std::string text(host);
    unsigned char address[sizeof(in6_addr)];
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
        return inet_pton(AF_INET6, text.c_str(), address) == 1;
    }
    return inet_pton(AF_INET, text.c_str(), address) == 1;
}

bool namesThisMachine(std::string_view host, std::string_view machineName) {
    constexpr std::string_view kLocalSuffix = ".local";
    if (ipLiteral(host) || equalNoCase(host, "localhost")) {
        return true;
    }
    // Without a known name, only IP literals and "localhost" count as this machine.
    if (machineName.empty()) {
        return false;
    }
    // For the machine name "box", the host "box.local" is cut to "box" before the comparison. A
    // bare ".local" is left whole.
    if (host.size() > kLocalSuffix.size() &&
        equalNoCase(host.substr(host.size() - kLocalSuffix.size()), kLocalSuffix)) {
        host.remove_suffix(kLocalSuffix.size());
    }
    return equalNoCase(host, machineName);
}

}  // namespace

OriginVerdict judgeOrigin(const char* origin, const char* host, std::string_view machineName) {
    if (origin == nullptr) {
        return OriginVerdict::Allowed;
    }
    if (host == nullptr) {
        return OriginVerdict::ForeignOrigin;
    }
    const auto from = parseOrigin(origin);
    const auto to = parseAuthority(host, 80);
    if (!from || !to || from->port != to->port || !equalNoCase(from->host, to->host)) {
        return OriginVerdict::ForeignOrigin;
    }
    return namesThisMachine(to->host, machineName) ? OriginVerdict::Allowed
                                                   : OriginVerdict::ForeignHost;
}

OriginVerdict judgeOrigin(const char* origin, const char* host) {
    // Returns early so that requests without an Origin do not cost a host name lookup.
    if (origin == nullptr) {
        return OriginVerdict::Allowed;
    }
    char name[HOST_NAME_MAX + 1] = {};
    // One byte less than the zeroed array is offered, so the name stays terminated even if it is
    // cut short. On failure it becomes empty.
    if (gethostname(name, sizeof name - 1) != 0) {
        name[0] = '\0';
    }
    return judgeOrigin(origin, host, name);
}

bool originAllowed(const char* origin, const char* host, std::string_view machineName) {
    return judgeOrigin(origin, host, machineName) == OriginVerdict::Allowed;
}

}  // namespace vantrel
